// The desktop services under a real X display (run with xvfb-run -a): the
// global shortcut pressed with xdotool, a shortcut another program holds, the
// clicked-link script in WebKit, and GIO's launch of a scheme's handler.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/services/gio_external_opener.hpp"
#include "platform/gtk/services/keybinder_hotkey_registry.hpp"
#include "platform/services/opener_click_script.hpp"
#include "services_test_support.hpp"

namespace orvane::testing {
namespace {

using namespace orvane::gtk;

using namespace std::chrono_literals;

// main sets this to its mkdtemp folder. The handler scripts write opened.txt and signals there,
// and the GIO test reads them back.
std::string g_xdg_root;  // set by main, before GLib reads the XDG variables

// Alternates checking `done` with one non-blocking pass of the default GLib main context. If the
// pass dispatched nothing, it sleeps 5 ms instead of spinning. It returns false once the deadline
// passes with `done` still false. With a predicate that never holds, it just pumps events for the
// whole timeout.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
    return true;
}

// An application on the test backend whose loop thread is this one, the GTK
// main context's too.
struct HotkeyApp {
    // The registry callback fills this on the thread that pumps the main context, so reading it
    // between iterate_until passes needs no locking.
    std::vector<HotkeyPress> presses;
    // The callback captures `this`, so a HotkeyApp must stay where it was built.
    std::shared_ptr<KeybinderHotkeyRegistry> registry = std::make_shared<KeybinderHotkeyRegistry>(
        KeybinderHotkeyRegistrySettings{[this](AppHandle&, const HotkeyPress& p) { presses.push_back(p); }});
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    // Left empty when the build fails; callers test it before use.
    std::optional<App> app;
    HotkeyApp() {
        AppBuilder builder(backend, TaskRuntime::create_manual());
        builder.add_service<HotkeyRegistry>(registry);
        auto built = builder.build(ShellContext{});
        if (built) app.emplace(std::move(*built));
    }
};

// Registers the shortcut, has xdotool send the key through the X server, and pumps until the press
// arrives.
TEST(GlobalShortcut, APressFromXdotoolReachesTheHandler) {
    HotkeyApp h;
    ASSERT_TRUE(h.app);
    auto st = h.registry->register_shortcut("Control+Shift+Space");
    ASSERT_TRUE(st) << st.error().message;
    // Registering the same accelerator a second time must fail.
    EXPECT_FALSE(h.registry->register_shortcut("Control+Shift+Space")) << "registered twice";
    Child xdotool({"/usr/bin/xdotool", "key", "ctrl+shift+space"}, {});
    ASSERT_TRUE(xdotool.started());
    EXPECT_EQ(xdotool.wait(), 0);
    // The press arrives only once the loop dispatches the X key event, which is why this pumps
    // rather than checking once.
    ASSERT_TRUE(iterate_until([&] { return !h.presses.empty(); }));
    EXPECT_EQ(h.presses[0].accelerator, "Control+Shift+Space");
    EXPECT_EQ(h.presses[0].state, HotkeyState::Pressed);

    // Another combination does nothing.
    Child other({"/usr/bin/xdotool", "key", "ctrl+space"}, {});
    EXPECT_EQ(other.wait(), 0);
    // Pumps for 300 ms so a wrongly matched press would have time to arrive. The result is ignored
    // because the predicate never holds.
    iterate_until([] { return false; }, 300ms);
    EXPECT_EQ(h.presses.size(), 1u);
}

TEST(GlobalShortcut, ACombinationHeldByAnotherProgramCannotBeRegistered) {
    Child holder({ORVANE_HOTKEY_GRABBER, "<Ctrl><Shift>F12"}, {});
    // Waiting for "grabbed" ensures the other program holds the grab before this process tries to
    // register it.
    ASSERT_EQ(holder.read_line(), "grabbed");
    HotkeyApp h;
    auto st = h.registry->register_shortcut("Control+Shift+F12");
    ASSERT_FALSE(st);
    // The failure must name the conflict, seen here as the word "taken" in the message.
    EXPECT_NE(st.error().message.find("taken"), std::string::npos) << st.error().message;
    // The program goes on: another combination still works.
    EXPECT_TRUE(h.registry->register_shortcut("Control+Shift+F11"));
    // The holder is expected to exit with 0 once its input is closed.
    holder.close_input();
    EXPECT_EQ(holder.wait(), 0);
}

// ---- the clicked-link script in WebKit ----

// The command bridge's page object, standing in the top frame only; it
// records the calls. Last, a page handler that records whether the click was
// cancelled and cancels it itself, so that no click navigates the test page.
constexpr const char* kStubBridge = R"JS(
window.__calls = [];
Object.defineProperty(window, '__ORVANE_IPC__', { value: Object.freeze({ invoke: (cmd, args) => {
  window.__calls.push([cmd, args]);
  return Promise.reject(new Error('refused'));
}})});
)JS";

// The link holds a span so a click can start inside it. The iframe gets its own document with a
// link of its own. The page's listener on window records whether something earlier in the dispatch
// cancelled the click, then cancels it so the test page never navigates.
constexpr const char* kPage = R"HTML(<!doctype html><html><head></head><body>
<a id="link">lien <span id="inner">intérieur</span></a>
<iframe id="frame" srcdoc="<a id='sub' href='https://example.com/sub'>sub</a>"></iframe>
<script>
  window.__outcome = null;
  window.addEventListener('click', (e) => { window.__outcome = e.defaultPrevented; e.preventDefault(); });
</script>
</body></html>)HTML";

// Each case sets up the link, clicks and returns [prevented, calls].
constexpr const char* kRunCases = R"JS(
const cases = %s;
const results = [];
const link = document.getElementById('link');
for (const c of cases) {
  window.__calls = [];
  window.__outcome = null;
  document.querySelectorAll('base').forEach((b) => b.remove());
  if (c.base !== undefined) {
    const base = document.createElement('base');
    base.target = c.base;
    document.head.appendChild(base);
  }
  link.removeAttribute('target');
  if (c.target !== undefined) link.setAttribute('target', c.target);
  link.setAttribute('href', c.href);
  const handled = (e) => e.preventDefault();
  if (c.handled) document.addEventListener('click', handled);
  const where = c.inner ? document.getElementById('inner') : link;
  where.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, composed: true,
    button: c.button || 0, ctrlKey: !!c.ctrl, shiftKey: !!c.shift, altKey: !!c.alt, metaKey: !!c.meta }));
  if (c.handled) document.removeEventListener('click', handled);
  results.push([window.__outcome, window.__calls]);
}
JSON.stringify(results);
)JS";

// Ctrl-clicks the link inside the iframe. A listener on the iframe's window reports whether the
// click arrived cancelled. __calls belongs to the top frame, whose bridge object is the only one
// present.
constexpr const char* kSubFrameClick = R"JS(
window.__calls = [];
const doc = document.getElementById('frame').contentDocument;
let prevented = null;
doc.defaultView.addEventListener('click', (e) => { prevented = e.defaultPrevented; e.preventDefault(); });
doc.getElementById('sub').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
JSON.stringify([prevented, window.__calls]);
)JS";

// Holds a WebKit view in an offscreen GTK window, with the bridge object and the clicked-link
// script injected at document start. The constructor pumps the loop for up to 10 s until the page
// finishes loading, and loaded() reports whether it did.
class WebPage {
public:
    WebPage() {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        auto add = [&](const char* source, WebKitUserContentInjectedFrames frames) {
            WebKitUserScript* s = webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                         nullptr, nullptr);
            // The manager takes its own reference, so the local one is dropped right after adding.
            webkit_user_content_manager_add_script(content, s);
            webkit_user_script_unref(s);
        };
        // Only the top frame gets the bridge object, which lets the sub-frame test check that
        // nothing calls across from a frame.
        add(kStubBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
        std::string script(opener_click_script());
        add(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
        // The view keeps the content manager alive, so the constructor's reference is released
        // next.
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
        g_object_unref(content);
        window_ = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        // The handler writes through a pointer to loaded_, so a WebPage must not be moved while a
        // load can still finish.
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                             if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }),
                         &loaded_);
        webkit_web_view_load_html(view_, kPage, "https://example.com/page");
        iterate_until([&] { return loaded_; });
    }
    // Destroying the window also destroys the view it contains.
    ~WebPage() { gtk_widget_destroy(window_); }
    bool loaded() const { return loaded_; }

    // Evaluates the script and pumps until the completion callback runs. The string form of the
    // result is then parsed as JSON without exceptions. A script error becomes the JSON string
    // "error: …", which callers catch by expecting an array.
    nlohmann::json run(const std::string& script) {
        struct Call {
            bool done = false;
            std::string json;
        } call;
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
                auto* c = static_cast<Call*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (value) {
                    // The scripts end with JSON.stringify, so the string form of the value is
                    // already JSON text.
                    gchar* text = jsc_value_to_string(value);
                    c->json = text;
                    g_free(text);
                    g_object_unref(value);
                } else {
                    c->json = std::string("\"error: ") + (error ? error->message : "?") + "\"";
                    if (error) g_error_free(error);
                }
                c->done = true;
            },
            &call);
        iterate_until([&] { return call.done; });
        return nlohmann::json::parse(call.json, nullptr, false);
    }

private:
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    bool loaded_ = false;
};

// Runs every case in one evaluation. Cases with an address expect the click to arrive cancelled
// and exactly one open_url call with that address. All others expect no call and an uncancelled
// click, except the case the page handled itself.
TEST(ClickedLinks, TheScriptHandsOnlyTheRightClicksToTheOpener) {
    WebPage page;
    ASSERT_TRUE(page.loaded());
    using nlohmann::json;
    struct Case {
        const char* name;
        json setup;
        // The expected address passed to the opener, or null when the click is left to the page.
        const char* opened;  // null: left to the page
    } cases[] = {
        {"_blank https", {{"href", "https://example.org/a?b=1"}, {"target", "_blank"}}, "https://example.org/a?b=1"},
        {"no target", {{"href", "https://example.org/"}}, nullptr},
        {"no target, Ctrl", {{"href", "https://example.org/"}, {"ctrl", true}}, "https://example.org/"},
        {"no target, Shift", {{"href", "http://example.org/"}, {"shift", true}}, "http://example.org/"},
        {"_blank with Meta", {{"href", "https://example.org/"}, {"target", "_blank"}, {"meta", true}}, nullptr},
        {"_blank with Alt", {{"href", "https://example.org/"}, {"target", "_blank"}, {"alt", true}}, nullptr},
        {"_blank, middle button", {{"href", "https://example.org/"}, {"target", "_blank"}, {"button", 1}}, nullptr},
        {"_blank mailto", {{"href", "mailto:contact@example.org"}, {"target", "_blank"}}, "mailto:contact@example.org"},
        {"_blank tel", {{"href", "tel:+33123456789"}, {"target", "_blank"}}, "tel:+33123456789"},
        {"_blank javascript", {{"href", "javascript:void(0)"}, {"target", "_blank"}}, nullptr},
        {"_blank file", {{"href", "file:///etc/passwd"}, {"target", "_blank"}}, nullptr},
        {"_blank custom scheme", {{"href", "orvane://auth?code=1"}, {"target", "_blank"}}, nullptr},
        {"_self target", {{"href", "https://example.org/"}, {"target", "_self"}}, nullptr},
        {"base target _blank", {{"href", "https://example.org/"}, {"base", "_blank"}}, "https://example.org/"},
        {"own target wins over base", {{"href", "https://example.org/"}, {"base", "_blank"}, {"target", "_self"}},
         nullptr},
        {"relative address", {{"href", "/chemin?x=1"}, {"target", "_blank"}}, "https://example.com/chemin?x=1"},
        {"click inside the link", {{"href", "https://example.org/"}, {"target", "_blank"}, {"inner", true}},
         "https://example.org/"},
        {"already handled by the page", {{"href", "https://example.org/"}, {"target", "_blank"}, {"handled", true}},
         nullptr},
    };
    // The setups go into the %s of kRunCases as a JSON array, so result i belongs to case i.
    json setups = json::array();
    for (const auto& c : cases) setups.push_back(c.setup);
    std::string script = kRunCases;
    script.replace(script.find("%s"), 2, setups.dump());
    json results = page.run(script);
    ASSERT_TRUE(results.is_array()) << results.dump();
    // Equal sizes keep the index-by-index comparison aligned.
    ASSERT_EQ(results.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const json& calls = results[i][1];
        if (c.opened) {
            EXPECT_EQ(results[i][0], true) << c.name;
            EXPECT_EQ(calls, json::array({json::array({"plugin:opener|open_url", {{"url", c.opened}}})})) << c.name;
        } else {
            EXPECT_EQ(calls, json::array()) << c.name;
            // In the "already handled" case the page's own document listener cancels the click, so
            // the outcome is true whatever the script does. Only the absence of calls is checked
            // there.
            if (!std::string(c.name).starts_with("already")) {
                EXPECT_EQ(results[i][0], false) << c.name;
            }
        }
    }
}

TEST(ClickedLinks, InASubFrameTheScriptDoesNothing) {
    WebPage page;
    ASSERT_TRUE(page.loaded());
    auto result = page.run(kSubFrameClick);
    // false means nothing cancelled the click in the frame. [] means the top frame's bridge
    // received no call.
    EXPECT_EQ(result, nlohmann::json::parse("[false, []]"));
}

// ---- GIO's default handler ----

TEST(GioOpener, LaunchesTheSchemesHandlerWithACleanSignalStateAndRefusesASchemeWithoutOne) {
    // handler.sh writes its first argument here.
    std::string opened = g_xdg_root + "/opened.txt";
    auto opener = std::make_shared<GioExternalOpener>(GioExternalOpenerSettings{false});
    auto backend = std::make_shared<TestBackend>();
    AppBuilder builder(backend, TaskRuntime::create_manual());
    builder.add_service<ExternalOpener>(opener);
    auto app = builder.build(ShellContext{});
    ASSERT_TRUE(app);
    // With these settings the service adds no page script to the backend.
    EXPECT_TRUE(backend->page_scripts.empty());

    // mimeapps.list names no handler for this scheme, so opening must fail with an error that
    // names the scheme.
    auto none = opener->open_url("orvane-nobody://x");
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message.find("orvane-nobody"), std::string::npos);
    EXPECT_FALSE(opener->open_url("pas une adresse"));

    // The address must reach the handler verbatim, percent escapes included.
    auto st = opener->open_url("orvane-test://ouvrir?x=1&y=%C3%A9");
    ASSERT_TRUE(st) << st.error().message;
    // The launch does not wait for the handler, so this polls until the file holds a non-empty
    // line.
    ASSERT_TRUE(iterate_until([&] {
        std::ifstream in(opened);
        std::string line;
        return std::getline(in, line) && !line.empty();
    }));
    std::ifstream in(opened);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "orvane-test://ouvrir?x=1&y=%C3%A9");

    // What the program ignores (GLib ignores SIGPIPE itself) does not reach
    // what it opens: the handler starts with every signal at its default
    // action, and with none blocked, since the loop thread blocks none.
    const std::string report = g_xdg_root + "/signals";
    // SIGPIPE and SIGHUP are ignored only around this one launch and restored straight after. The
    // probe then shows whether those dispositions leaked into the child.
    struct sigaction ignore {}, old_pipe {}, old_hup {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &old_hup), 0);
    st = opener->open_url("orvane-signals://x");
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
    ASSERT_TRUE(st) << st.error().message;
    // The test waits for the SigBlk line before reading the report.
    ASSERT_TRUE(iterate_until([&] {
        std::ifstream in(report);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.find("SigBlk:") != std::string::npos;
    }));
    std::ifstream signals(report);
    while (std::getline(signals, line)) {
        // Each line reads as a name, a colon and a hex mask, which stoull parses in base 16.
        const auto value = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        // Signals 1 to 31; the C library keeps its own two above them to itself.
        EXPECT_EQ(value & 0x7fffffffull, 0u) << line;
    }
}

// The handler of the test scheme: a script that writes the address it gets;
// and that of the signal scheme, the probe that reports its signal state.
void install_test_handler(const std::string& root) {
    // Builds an XDG tree: desktop entries under data/applications, and config/mimeapps.list
    // choosing the default handler for each test scheme.
    std::filesystem::create_directories(root + "/data/applications");
    std::filesystem::create_directories(root + "/config");
    std::string script = root + "/handler.sh";
    // printf '%s\n' writes the address literally, without treating backslashes in it as escapes.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << root << "/opened.txt'\n";
    // owner_all includes the execute bit, which the desktop entry needs to run the script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // GIO replaces %u with the single address being opened.
    std::ofstream(root + "/data/applications/orvane-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << script
        << " %u\nMimeType=x-scheme-handler/orvane-test;\nNoDisplay=true\n";
    // The probe receives its report path first and the address second.
    std::ofstream(root + "/data/applications/orvane-signals-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Signal handler\nExec=" << ORVANE_SIGNAL_STATE_PROBE << " "
        << root << "/signals %u\nMimeType=x-scheme-handler/orvane-signals;\nNoDisplay=true\n";
    std::ofstream(root + "/config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/orvane-test=orvane-test-handler.desktop\n"
        << "x-scheme-handler/orvane-signals=orvane-signals-handler.desktop\n";
}

}  // namespace
}  // namespace orvane::testing

// Creates a temporary root, installs the handlers and points XDG_DATA_HOME and XDG_CONFIG_HOME at
// it before gtk_init_check, because GLib caches those values once read. It returns 2 if the folder
// cannot be made and 1 without an X display.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-display-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, writing into the string's own buffer.
    if (!::mkdtemp(pattern.data())) return 2;
    orvane::testing::g_xdg_root = pattern;
    orvane::testing::install_test_handler(pattern);
    ::setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run -a\n");
        return 1;
    }
    int code = RUN_ALL_TESTS();
    // The tree is removed only after every test has run.
    std::filesystem::remove_all(pattern);
    return code;
}
