// The main window's events on the test backend: the update pill follows the
// main window's place and focus, and a close request hides the main window.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "shell/on_main_window_event.hpp"
#include "shell/web_process_ended.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "updater/pill/update_pill_window.hpp"
#include "shell_test_app.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// A main window with its event handler installed as the setup step does.
struct MainScene {
    // Opens the window labelled "main" and installs on_main_window_event on it, so every event the
    // backend emits for "main" goes through the handler with the app handle and this window.
    MainScene() {
        t.open_window("main");
        auto main = *t.handle().get_window("main");
        main.on_window_event([app = t.handle(), main](const ShellWindowEvent& e) { on_main_window_event(app, main, e); });
    }
    // Creates and registers the PendingUpdateState only on the first call; later calls reuse it.
    // The last PendingUpdate field is the dismissed flag, and the payload is one byte. Both are
    // written under pending_mutex.
    void hold(bool dismissed = false) {
        if (!state) {
            state = std::make_shared<PendingUpdateState>();
            t.handle().manage(state);
        }
        std::lock_guard lock(state->pending_mutex);
        state->pending = PendingUpdate{"1.3.0", "", UpdateDescriptor{}, std::vector<std::uint8_t>{1}, dismissed};
    }
    // A shown pill whose log is cleared, beside a focused main window.
    void show_pill() {
        // A pending update that is not dismissed comes first, so show_update_pill has something to
        // offer. Both logs are then cleared so a test sees only what its own event causes.
        hold();
        show_update_pill(t.handle(), false);
        pill()->log.clear();
        t.log("main").clear();
    }
    // These return the backend's state by label. pill() is null while no pill window has been
    // made, as the close test without a pill checks.
    std::shared_ptr<TestWindowState> main() { return t.backend->window("main"); }
    std::shared_ptr<TestWindowState> pill() { return t.backend->window("update-pill"); }

    ShellTestApp t;
    // Null until hold() runs or a test manages its own state. The focus test relies on hold()
    // reusing a state it finds here.
    std::shared_ptr<PendingUpdateState> state;
};

// Each TEST_F therefore starts with a main window whose handler is already installed.
struct MainWindowEvents : ::testing::Test, MainScene {};

TEST_F(MainWindowEvents, EachKindActsOnThePillAsItShould) {
    struct Case {
        std::string name;
        ShellWindowEvent event;
        std::vector<std::string> pill_log;
        std::vector<std::string> main_log;
    };
    // Resize and move give the pill the same position even though their payloads differ. Only a
    // close request touches both windows and sets the veto. Destroyed hides only the pill, and a
    // web process ending only navigates main.
    const Case cases[] = {
        {"resized", WindowResized{{1000, 700}}, {"position 264 518"}, {}},
        {"moved", WindowMoved{{5, 5}}, {"position 264 518"}, {}},
        {"close requested", WindowCloseRequested{}, {"hide"}, {"hide"}},
        {"destroyed", WindowDestroyed{}, {"hide"}, {}},
        {"scale factor changed", WindowScaleFactorChanged{2.0}, {}, {}},
        {"theme changed", WindowThemeChanged{}, {}, {}},
        {"file drag-and-drop", WindowDragDrop{}, {}, {}},
        {"web process ended", WebProcessEnded{}, {}, {"navigate shell://localhost/index.html"}},
    };
    for (const auto& c : cases) {
        // A fresh scene per case keeps logs, timers and the veto from one case out of the next.
        // The fixture's own scene is not used here.
        MainScene f;
        f.show_pill();
        f.t.backend->emit_window_event("main", c.event);
        f.t.backend->pump();
        EXPECT_EQ(f.pill()->log, c.pill_log) << c.name;
        EXPECT_EQ(f.main()->log, c.main_log) << c.name;
        // Only the close request carries a veto, and it is read back through the case's own event
        // after the handler ran.
        if (const auto* close = std::get_if<WindowCloseRequested>(&c.event)) {
            EXPECT_TRUE(*close->veto) << c.name;
        }
        // Only focus loss starts the delayed check, so none of these kinds may leave a sleep
        // pending.
        EXPECT_EQ(f.t.tasks->pending_sleeps(), 0u) << c.name << ": no focus watch";
    }
}

// The window's own close() is logged as "close" and then answered with "hide". The window is
// neither destroyed nor dropped from the handle, and the pill goes hidden with it.
TEST_F(MainWindowEvents, ClosingHidesTheMainWindowAndThePillAndKeepsBoth) {
    show_pill();
    (void)t.handle().get_window("main")->close();
    t.backend->pump();
    EXPECT_FALSE(main()->destroyed);
    EXPECT_FALSE(main()->visible);
    EXPECT_TRUE(t.handle().get_window("main"));
    EXPECT_FALSE(pill()->visible);
    EXPECT_TRUE(t.handle().get_window("update-pill"));
    EXPECT_EQ(main()->log, (std::vector<std::string>{"close", "hide"}));
    // The page stays loaded: nothing navigated.
    EXPECT_EQ(main()->url, "shell://localhost/index.html");
}

TEST_F(MainWindowEvents, ACloseRequestWithoutAPillStillHidesMain) {
    // With no pill ever shown, a close request still hides main and makes no pill window.
    t.backend->emit_window_event("main", WindowCloseRequested{});
    EXPECT_EQ(main()->log, std::vector<std::string>{"hide"});
    EXPECT_EQ(pill(), nullptr);

    // Makes main visible again and lets the backend refuse the next hide, to check the veto does
    // not depend on the hide succeeding.
    main()->visible = true;
    main()->log.clear();
    main()->failures["hide"] = "refused";
    // Kept in a local so its veto can be read after the handler ran.
    WindowCloseRequested request;
    t.backend->emit_window_event("main", request);
    EXPECT_TRUE(*request.veto) << "a failed hide still keeps the window";
}

TEST_F(MainWindowEvents, FocusGainedOffersThePillOnlyWhenPendingAndNotDismissed) {
    struct Case {
        std::string name;
        bool state;
        bool pending;
        bool dismissed;
        bool shown;
    };
    // Only a pending, undismissed update shows the pill. The last case has no PendingUpdateState
    // registered at all, and focus must still not fail or show anything.
    const Case cases[] = {
        {"pending", true, true, false, true},
        {"dismissed", true, true, true, false},
        {"nothing pending", true, false, false, false},
        {"no update state", false, false, false, false},
    };
    for (const auto& c : cases) {
        MainScene f;
        // In "nothing pending" the state exists but holds no update. In "no update state" nothing
        // is registered.
        if (c.state) {
            f.state = std::make_shared<PendingUpdateState>();
            f.t.handle().manage(f.state);
        }
        // hold() finds f.state already set above, so it fills that state rather than making a
        // second one.
        if (c.pending) f.hold(c.dismissed);
        f.t.backend->emit_window_event("main", WindowFocused{true});
        f.t.backend->pump();
        // The && makes a pill that was never made count as not shown.
        EXPECT_EQ(f.pill() && f.pill()->visible, c.shown) << c.name;
        EXPECT_EQ(f.t.tasks->pending_sleeps(), 0u) << c.name;
    }
}

TEST_F(MainWindowEvents, FocusLostHidesThePillUnlessMainOrThePillHasTheFocus140MsLater) {
    show_pill();
    // Main is marked unfocused before the event, because the delayed check reads focus when it
    // fires, not when the event arrives.
    main()->focused = false;
    t.backend->emit_window_event("main", WindowFocused{false});
    t.backend->pump();
    // Focus loss schedules exactly one sleep on the manual clock.
    EXPECT_EQ(t.tasks->pending_sleeps(), 1u);
    // One millisecond short of the 140 ms delay, so the pill must still be visible. The next 1 ms
    // reaches the delay and hides it.
    t.tasks->advance(139ms);
    t.backend->pump();
    EXPECT_TRUE(pill()->visible);
    t.tasks->advance(1ms);
    t.backend->pump();
    EXPECT_FALSE(pill()->visible);

    // From main to the pill: the pill keeps the focus and stays.
    ASSERT_TRUE(t.handle().get_window("update-pill")->show());
    t.backend->emit_window_event("main", WindowFocused{false});
    t.backend->pump();
    // Focus moves to the pill after the event but before the delay ends. The check at 140 ms sees
    // the pill focused and keeps it.
    pill()->focused = true;
    t.tasks->advance(140ms);
    t.backend->pump();
    EXPECT_TRUE(pill()->visible);
}

// The main window's web process ends at these gaps on the program's clock:
// it reloads its start page until the third ending within a minute, then
// shows the offline view, and starts counting afresh once a minute is quiet.
TEST_F(MainWindowEvents, AnEndedWebProcessReloadsTheStartPageUntilThreeWithinAMinute) {
    const std::string start = "navigate shell://localhost/index.html";
    const std::string offline = "navigate shell://localhost/index.html?offline";
    struct Case {
        std::string name;
        std::vector<std::chrono::milliseconds> gaps;  // before each ending
        std::vector<std::string> loads;
    };
    // Traced on the clock: 0, 10 s and 20 s puts three endings inside a minute, so the third goes
    // offline. 0, 30 s and 59.999 s is still inside. In the case 0, 30 s, 60 s the third falls
    // exactly a minute after the first and counts afresh. In the last case 0, 1 s and 2 s go
    // offline, then 63 s, 64 s and 65 s give start, start, offline again.
    const Case cases[] = {
        {"three within a minute", {0ms, 10s, 10s}, {start, start, offline}},
        {"the third just inside the minute", {0ms, 30s, 29999ms}, {start, start, offline}},
        {"the third a minute after the first", {0ms, 30s, 30s}, {start, start, start}},
        {"spread out", {0ms, 40s, 40s, 40s}, {start, start, start, start}},
        {"more within the minute stay offline", {0ms, 1s, 1s, 1s}, {start, start, offline, offline}},
        {"a quiet minute starts the count afresh", {0ms, 1s, 1s, 61s, 1s, 1s},
         {start, start, offline, start, start, offline}},
    };
    for (const auto& c : cases) {
        MainScene f;
        for (auto gap : c.gaps) {
            // Each gap moves the manual clock before its ending, so the first ending comes at time
            // zero.
            f.t.tasks->advance(gap);
            f.t.backend->emit_window_event("main", WebProcessEnded{});
            f.t.backend->pump();
        }
        EXPECT_EQ(f.main()->log, c.loads) << c.name;
        // No number of endings closes the main window.
        EXPECT_FALSE(f.main()->destroyed) << c.name;
    }
}

}  // namespace
}  // namespace orvane::testing
