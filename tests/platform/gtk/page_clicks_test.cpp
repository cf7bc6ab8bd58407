// What only a click of the pointer does on the real engine: a page's window
// requests (the engine opens no popup for a script alone), and the click that
// lands on a window without the focus.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_test_support.hpp"

namespace orvane::desktop_test {

namespace {

// Runs `step` every 300 ms on the loop until it says it is done.
void every_300_ms(AppHandle app, std::function<bool()> step) {
    struct Poll {
        AppHandle app;
        std::function<bool()> step;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 300,
        +[](gpointer p) -> gboolean {
            auto* poll = static_cast<Poll*>(p);
            return poll->step() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        new Poll{std::move(app), std::move(step)}, +[](gpointer p) { delete static_cast<Poll*>(p); });
}

// Three bands, one a call: window.open(), window.open('') and
// window.open('about:blank').
constexpr const char* kOpeners = R"JS(
document.addEventListener('click', (e) => {
  const id = e.target.id;
  if (id === 'none') window.open();
  if (id === 'empty') window.open('');
  if (id === 'blank') window.open('about:blank');
});
window.addEventListener('load', () => window.__ORVANE_IPC__.invoke('report', { ready: true }));)JS";
constexpr const char* kBands =
    R"(<button id="none" style="position:fixed;left:0;top:0;width:100%;height:100px">none</button>)"
    R"(<button id="empty" style="position:fixed;left:0;top:100px;width:100%;height:100px">empty</button>)"
    R"(<button id="blank" style="position:fixed;left:0;top:200px;width:100%;height:100px">blank</button>)";

TEST(PageClicks, WindowOpenWithNoAddressAnEmptyOneOrBlankOpensABlankPopup) {
    DesktopRun run;
    run.pages->add("/page.html", kOpeners, kOpeners, kBands);
    // The bands are placed by their style attributes.
    run.pages->pages["/page.html"].content_security_policy += "; style-src 'unsafe-inline'";
    int band = 0;
    bool ready = false;
    std::vector<std::vector<std::string>> heard(3);  // by band
    std::vector<std::string> shown;
    run.on_report = [&](DesktopRun&, AppHandle&, const Report& r) { ready = ready || r.args.contains("ready"); };
    run.setup = [&](AppHandle& app) -> Status {
        ShellWindowSpec description("main", PageAddress::app("page.html"));
        description.title = "Orvane";
        description.inner_size = LogicalSize{480, 320};
        // One popup a band: a click taken twice by a slow page opens no second one.
        description.on_new_window = [&, app](const Url& url, const NewWindowFeatures& features) -> std::optional<ShellWindow> {
            heard.at(band).push_back(url.href());
            ShellWindowSpec popup("page-" + std::to_string(band), PageAddress::external(*Url::parse("about:blank")));
            popup.title = "Orvane";
            popup.features = features;
            if (app.get_window(popup.label)) return std::nullopt;
            auto built = app.build_window(std::move(popup));
            if (!built) return std::nullopt;
            return *built;
        };
        auto main = app.build_window(std::move(description));
        if (!main) return std::unexpected(main.error());
        // Each band is clicked until its popup shows, then the next one.
        every_300_ms(app, [&, app, main = *main, polls_since_click = 0]() mutable {
            if (!ready) return false;
            auto popup = app.get_window("page-" + std::to_string(band));
            if (popup && popup->is_visible().value_or(false)) {
                shown.push_back(popup->label());
                polls_since_click = 0;
                // Out of the way of the next click: without a window manager
                // it opens over main.
                (void)popup->close();
                if (++band == 3) {
                    app.exit(0);
                    return true;
                }
                return false;
            }
            // Again only should the page have heard nothing for a while.
            if (heard.at(band).empty() && polls_since_click++ % 10 == 0) click(main, 240, 50 + 100 * band);
            return false;
        });
        return {};
    };
    ASSERT_EQ(run.run(), 0) << "popups shown: " << shown.size();
    for (const auto& requests : heard) {
        EXPECT_FALSE(requests.empty());
        for (const auto& url : requests) EXPECT_EQ(url, "about:blank");
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"page-0", "page-1", "page-2"}));
}

// The click that activates a window reaches its page too: X delivers it to the
// window under the pointer, focused or not, and GTK hands it to the web view
// like any other (the backend's answer to accept_first_mouse).
TEST(PageClicks, AClickOnAMainWindowWithoutTheFocusReachesThePage) {
    const std::string script =
        "document.addEventListener('click', () => window.__ORVANE_IPC__.invoke('report', { clicked: true }));";
    DesktopRun run;
    run.pages->add("/page.html", script, script);
    bool main_had_focus = true;
    run.setup = [&](AppHandle& app) -> Status {
        ShellWindowSpec description("main", PageAddress::app("page.html"));
        description.title = "Orvane";
        description.inner_size = LogicalSize{480, 320};
        description.accept_first_mouse = true;
        auto main = app.build_window(std::move(description));
        if (!main) return std::unexpected(main.error());
        ShellWindowSpec other_description("other", PageAddress::app("page.html"));
        other_description.title = "Autre";
        other_description.inner_size = LogicalSize{200, 200};
        other_description.position = LogicalPosition{700, 500};
        auto other = app.build_window(std::move(other_description));
        if (!other) return std::unexpected(other.error());
        // The other window takes the focus; then main is clicked, again
        // should its page not be listening yet.
        every_300_ms(app, [&, main = *main, other = *other]() mutable {
            if (!other.is_focused().value_or(false) || main.is_focused().value_or(true)) {
                (void)other.set_focus();
                return false;
            }
            main_had_focus = false;
            click(main, 240, 160);
            return false;
        });
        return {};
    };
    run.on_report = [](DesktopRun&, AppHandle& app, const Report& r) {
        if (r.caller.window_label == "main" && r.args["clicked"] == true) app.exit(0);
    };
    ASSERT_EQ(run.run(), 0) << "the click never reached the page";
    EXPECT_FALSE(main_had_focus);
}

}  // namespace
}  // namespace orvane::desktop_test
