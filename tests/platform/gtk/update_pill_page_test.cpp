// The update pill's page as built into the program, on the real engine under
// its served policy (script hash, style nonce): what it shows from its address
// and from the pending-update reply, a failed installation, and Escape. Then
// the pill's window as the X server sees it.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context/build_app_context.hpp"
#include "context/embedded_pages.hpp"
#include "context/make_shell_context.hpp"
#include "desktop_test_support.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "updater/pill/update_pill_window.hpp"

namespace orvane::desktop_test {

namespace {

using Json = nlohmann::json;

// Evaluated in the page's own world: reports what a user would see.
constexpr const char* kReadPage = R"JS((() => {
  const q = (id) => document.getElementById(id);
  const label = q("label");
  if (!label || !window.__ORVANE_IPC__) return;
  window.__ORVANE_IPC__.invoke("report", {
    label: label.textContent,
    error: label.classList.contains("is-error"),
    restart: q("restart").textContent,
    disabled: q("restart").disabled,
    tooltip: q("notes").title,
    focus: document.hasFocus(),
    accent: getComputedStyle(q("restart")).backgroundColor,
  });
})())JS";

// Loads `page` in a pill-sized window and runs the steps on it, holding or
// answering the pill's commands as they ask.
struct PillPageRun : SteppedPageRun {
    std::optional<CommandInvocation> held_reply;  // get_pending_update, when held
    std::optional<CommandInvocation> install;
    std::optional<Json> reply;                    // answered at once when set
    int dismissals = 0;
    int pending_calls = 0;

    PillPageRun() {
        run.page_source = make_shell_context(build_app_context(embedded_page_table())).pages;
        run.limit = std::chrono::milliseconds(30000);
        run.commands["get_pending_update"] = [this](CommandInvocation& inv) {
            ++pending_calls;
            if (reply) {
                inv.resolve(*reply);
            } else {
                held_reply = inv;
            }
        };
        run.commands["install_pending_update"] = [this](CommandInvocation& inv) { install = inv; };
        run.commands["dismiss_update_pill"] = [this](CommandInvocation& inv) {
            ++dismissals;
            inv.resolve(nullptr);
        };
    }

    int start(const std::string& page) {
        return SteppedPageRun::start([page](AppHandle& app) { return app.build_window(update_pill_description(page)); },
                                     kReadPage);
    }
};

ShellWindow pill(AppHandle& app) { return *app.get_window("update-pill"); }

TEST(UpdatePillPage, ShowsTheQueryThenTheReplyAndAFailedInstallationThenEscapeDismisses) {
    PillPageRun t;
    t.steps = {
        {"version and notes from the address, styled under the policy", nullptr,
         [&](const Json& s) {
             return s["label"] == "Orvane 2.0.0 est prêt" && s["tooltip"] == "Corrections et améliorations" &&
                    s["restart"] == "Mettre à jour" && s["disabled"] == false && s["accent"] == "rgb(232, 99, 63)";
         }},
        {"the reply's version overrides the address; its empty notes leave the tooltip",
         [&](AppHandle&) { t.held_reply->resolve(Json{{"version", "2.1.0"}, {"notes", ""}}); },
         [&](const Json& s) {
             return s["label"] == "Orvane 2.1.0 est prêt" && s["tooltip"] == "Corrections et améliorations";
         }},
        {"installing", [&](AppHandle& app) { (void)pill(app).eval("document.getElementById('restart').click()"); },
         [&](const Json& s) { return t.install && s["restart"] == "Installation…" && s["disabled"] == true; }},
        {"a rejected installation offers to try again",
         [&](AppHandle&) { t.install->reject("le programme d’installation a échoué"); },
         [&](const Json& s) {
             return s["restart"] == "Réessayer" && s["disabled"] == false && s["error"] == true &&
                    s["label"] == "Échec mise à jour 2.1.0";
         }},
        {"focused", [&](AppHandle& app) { (void)pill(app).set_focus(); }, [&](const Json& s) { return s["focus"] == true; }},
        {"Escape, twice: one dismissal per key-down",
         [&](AppHandle&) { ASSERT_EQ(std::system("xdotool key Escape Escape"), 0); },
         [&](const Json&) { return t.dismissals == 2; }},
    };
    ASSERT_EQ(t.start("update-pill.html?version=2.0.0&notes=Corrections+et+am%C3%A9liorations"), 0) << t.where();
    EXPECT_EQ(t.pending_calls, 1);
}

TEST(UpdatePillPage, AReplyWithAnEmptyVersionIsIgnoredAndAFailureWithoutVersionSaysSo) {
    PillPageRun t;
    t.reply = Json{{"version", ""}, {"notes", "Notes"}};
    t.steps = {
        {"asked once", nullptr, [&](const Json& s) { return t.pending_calls == 1 && s["label"] == "Mise à jour Orvane prête"; }},
        {"installing", [&](AppHandle& app) { (void)pill(app).eval("document.getElementById('restart').click()"); },
         [&](const Json&) { return t.install.has_value(); }},
        {"failed", [&](AppHandle&) { t.install->reject("non"); },
         [&](const Json& s) {
             return s["restart"] == "Réessayer" && s["error"] == true && s["label"] == "Échec de l’installation" &&
                    s["tooltip"] == "";
         }},
    };
    ASSERT_EQ(t.start("update-pill.html"), 0) << t.where();
}

// What an X tool prints about the native window behind `window`.
std::string x_tool(const char* tool, const ShellWindow& window, const char* args = "") {
    auto* impl = dynamic_cast<gtk::GtkWindowImpl*>(window.record()->impl.get());
    const unsigned long id = impl ? x_window_id(impl->gtk_window()) : 0;
    if (id == 0) return "";
    const std::string command = std::string(tool) + " -id " + std::to_string(id) + " " + args;
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buffer;
        while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
        ::pclose(pipe);
    }
    return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The pill as built for the program, shown beside a focused main window and
// placed at a position that is not whole: what the X server and a window
// manager read from it.
TEST(UpdatePillWindow, ShownAboveWithoutTaskbarOrFocusAtItsRoundedPlaceAndFixedSize) {
    DesktopRun run;
    run.page_source = make_shell_context(build_app_context(embedded_page_table())).pages;
    std::string attributes, properties;
    bool main_kept_focus = false, pill_focused = true;
    int polls = 0;
    run.setup = [&](AppHandle& app) -> Status {
        ShellWindowSpec main_description("main", PageAddress::app("update-pill.html"));
        main_description.title = "Orvane";
        main_description.inner_size = LogicalSize{800, 600};
        auto main = app.build_window(std::move(main_description));
        if (!main) return std::unexpected(main.error());
        auto pill = app.build_window(update_pill_description("update-pill.html?version=2.0.0"));
        if (!pill) return std::unexpected(pill.error());
        struct Poll {
            AppHandle app;
            std::function<bool()> step;
        };
        auto* poll = new Poll{app, [&, main = *main, pill = *pill, stage = 0]() mutable {
            ++polls;
            if (stage == 0) {  // main first, with the focus
                (void)main.set_focus();
                if (!main.is_focused().value_or(false)) return false;
                (void)pill.set_position(LogicalPosition{874.5, 823.5});
                (void)pill.show();
                stage = 1;
                return false;
            }
            attributes = x_tool("xwininfo", pill);
            if (!has(attributes, "IsViewable")) return false;
            properties = x_tool("xprop", pill, "_NET_WM_STATE WM_NORMAL_HINTS _NET_WM_USER_TIME _MOTIF_WM_HINTS");
            main_kept_focus = main.is_focused().value_or(false);
            pill_focused = pill.is_focused().value_or(true);
            // Closed like a dismissal; the last handle goes with this poll.
            (void)pill.close();
            return true;
        }};
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 50,
            +[](gpointer p) -> gboolean {
                auto* poll = static_cast<Poll*>(p);
                if (!poll->step()) return G_SOURCE_CONTINUE;
                poll->app.exit(0);
                return G_SOURCE_REMOVE;
            },
            poll, +[](gpointer p) { delete static_cast<Poll*>(p); });
        return {};
    };
    // A closed window's parts are released once, in order: GObject complains
    // of any touched after it was freed.
    static int object_complaints = 0;
    object_complaints = 0;
    const guint log_handler = g_log_set_handler(
        "GLib-GObject", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        +[](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
            ++object_complaints;
            std::fprintf(stderr, "GLib-GObject: %s\n", message);
        },
        nullptr);
    const int code = run.run();
    g_log_remove_handler("GLib-GObject", log_handler);
    ASSERT_EQ(code, 0) << "after " << polls << " polls the pill was: " << attributes;
    EXPECT_EQ(object_complaints, 0);

    // 874.5 and 823.5 go to the nearest pixel, not the truncated one.
    EXPECT_TRUE(has(attributes, "Absolute upper-left X:  875")) << attributes;
    EXPECT_TRUE(has(attributes, "Absolute upper-left Y:  824")) << attributes;
    EXPECT_TRUE(has(attributes, "Width: 520")) << attributes;
    EXPECT_TRUE(has(attributes, "Height: 66")) << attributes;
    // Transparent: an ARGB visual.
    EXPECT_TRUE(has(attributes, "Depth: 32")) << attributes;
    // Above the others, in no task bar or pager.
    EXPECT_TRUE(has(properties, "_NET_WM_STATE_ABOVE")) << properties;
    EXPECT_TRUE(has(properties, "_NET_WM_STATE_SKIP_TASKBAR")) << properties;
    EXPECT_TRUE(has(properties, "_NET_WM_STATE_SKIP_PAGER")) << properties;
    EXPECT_FALSE(has(properties, "_NET_WM_STATE_BELOW")) << properties;
    // Not resizable: its smallest and largest sizes are its size.
    EXPECT_TRUE(has(properties, "program specified minimum size: 520 by 66")) << properties;
    EXPECT_TRUE(has(properties, "program specified maximum size: 520 by 66")) << properties;
    // Mapped without asking for the focus, which stayed with main.
    EXPECT_TRUE(has(properties, "_NET_WM_USER_TIME(CARDINAL) = 0")) << properties;
    EXPECT_TRUE(main_kept_focus);
    EXPECT_FALSE(pill_focused);
    // No frame: the Motif hints ask for no decorations.
    EXPECT_TRUE(has(properties, "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0")) << properties;
}

}  // namespace
}  // namespace orvane::desktop_test
