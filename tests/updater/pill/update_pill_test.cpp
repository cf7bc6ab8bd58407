// The update pill on the test backend: its page address, its place beside the
// main window, when it is offered, built, reused and hidden, and its focus watch.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/url/url.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "updater/pill/update_pill_focus_watch.hpp"
#include "updater/pill/update_pill_window.hpp"
#include "shell_test_app.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// Each case is checked three ways: the exact string, that every byte is ASCII, and that the query
// decodes back to the inputs and survives as part of an absolute URL. An empty version still
// yields `version=`, but empty notes drop the `notes` pair. A space becomes '+', '*', '-', '.' and
// '_' pass through, '~' and every other reserved or non-ASCII byte is percent-encoded, and an
// existing '%' is encoded again as %25.
TEST(UpdatePillQueryUrl, FormEncodesTheVersionAndTheNotesWhenThereAreAny) {
    struct Case {
        std::string version;
        std::string notes;
        std::string url;
    };
    const Case cases[] = {
        {"1.3.0", "", "update-pill.html?version=1.3.0"},
        {"1.3.0", " ", "update-pill.html?version=1.3.0&notes=+"},
        {"", "", "update-pill.html?version="},
        {"", "n", "update-pill.html?version=&notes=n"},
        {"1.3.0", "Corrections et améliorations",
         "update-pill.html?version=1.3.0&notes=Corrections+et+am%C3%A9liorations"},
        {"1.3.0+build.5", "", "update-pill.html?version=1.3.0%2Bbuild.5"},
        {"1.3.0-beta.1", "", "update-pill.html?version=1.3.0-beta.1"},
        {"1", "a&b=c+d%e#f?g/h~i*j-k.l_m", "update-pill.html?version=1&notes=a%26b%3Dc%2Bd%25e%23f%3Fg%2Fh%7Ei*j-k.l_m"},
        {"1", "ligne\nsuivante\t!", "update-pill.html?version=1&notes=ligne%0Asuivante%09%21"},
        {"1", "\x7f\u00ff\u20ac\U0001F600", "update-pill.html?version=1&notes=%7F%C3%BF%E2%82%AC%F0%9F%98%80"},
        {"1", "%2b déjà encodé", "update-pill.html?version=1&notes=%252b+d%C3%A9j%C3%A0+encod%C3%A9"},
    };
    for (const auto& c : cases) {
        const std::string url = update_pill_query_url(c.version, c.notes);
        EXPECT_EQ(url, c.url) << c.version << " / " << c.notes;
        // UTF-8 input such as "é" must leave only escapes (%C3%A9), so any byte at or above 0x80
        // means a character went out raw.
        for (unsigned char ch : url) EXPECT_LT(ch, 0x80) << url;

        // The page reads back exactly the texts, and the shell's absolute form
        // carries the query as written.
        const std::string query = url.substr(url.find('?') + 1);
        // Decoding the query with the matching parser is what proves the round trip. '+' must come
        // back as a space and %252b must come back as the literal "%2b", not '+'.
        auto pairs = form_urlencoded_parse(query);
        ASSERT_EQ(pairs.size(), c.notes.empty() ? 1u : 2u) << url;
        EXPECT_EQ(pairs[0], (FormPair{"version", c.version}));
        if (!c.notes.empty()) {
            EXPECT_EQ(pairs[1], (FormPair{"notes", c.notes}));
        }
        // Comparing href with the input shows the URL parser neither re-encodes nor normalises the
        // query the pill builds.
        auto absolute = Url::parse("shell://localhost/" + url);
        ASSERT_TRUE(absolute) << url;
        EXPECT_EQ(absolute->href(), "shell://localhost/" + url);
    }
}

// The expected values follow x = px/scale + max(0, w/scale − 536) and y = py/scale + max(0,
// h/scale − 82), the pill's 520×66 plus its margin. For example, at scale 1.5 with position
// {300,150} and size {2040,1320}: 200 + (1360 − 536) = 1024 and 100 + (880 − 82) = 898. No
// rounding happens here: scale 2 with width 2721 gives 874.5.
TEST(UpdatePillPosition, LowerRightCornerOfTheMainWindowInLogicalUnits) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        PhysicalPosition position;
        PhysicalSize size;
        double scale;
        double x, y;
    };
    // The boundary rows pin the clamp. A width of 536 or less leaves x at the window's own x, and
    // 537 moves it by one. A height of 82 or less leaves y at the window's own y, and 83 moves it
    // by one. Clamping uses logical units, so 1000×100 at scale 2 (500×50) clamps both axes.
    const Case cases[] = {
        {"scale 1", {100, 50}, {1360, 880}, 1.0, 924, 848},
        {"scale 1.5", {300, 150}, {2040, 1320}, 1.5, 1024, 898},
        {"scale 2, unrounded", {100, 50}, {2721, 1761}, 2.0, 874.5, 823.5},
        {"left of and above the primary monitor", {-1500, -20}, {1360, 880}, 1.0, -676, 778},
        {"negative at scale 2", {-1500, -20}, {2720, 1760}, 2.0, 74, 788},
        {"narrower than the pill and its margin", {10, 20}, {500, 880}, 1.0, 10, 818},
        {"exactly as wide as the pill and its margin", {10, 20}, {536, 880}, 1.0, 10, 818},
        {"one unit wider", {10, 20}, {537, 880}, 1.0, 11, 818},
        {"lower than the pill and its margin", {10, 20}, {1360, 81}, 1.0, 834, 20},
        {"exactly as high", {10, 20}, {1360, 82}, 1.0, 834, 20},
        {"one unit higher", {10, 20}, {1360, 83}, 1.0, 834, 21},
        {"small in logical units only", {0, 0}, {1000, 100}, 2.0, 0, 0},
        {"both axes clamped, negative position kept", {-7, -9}, {0, 0}, 1.0, -7, -9},
        // 0 / 0 is not a number: the offset becomes 0 and the position term stays.
        {"scale 0 with an empty window", {10, -10}, {0, 0}, 0.0, inf, -inf},
    };
    // EXPECT_EQ on doubles is exact, so the helper must return the unrounded quotient, and
    // infinities must compare equal.
    for (const auto& c : cases) {
        auto p = update_pill_position(c.position, c.size, c.scale);
        EXPECT_EQ(p.x, c.x) << c.name;
        EXPECT_EQ(p.y, c.y) << c.name;
    }
}

// One application with a pending-update state and a focused main window.
struct PillScene {
    // Registering the state before opening main matters: show_update_pill looks the state up
    // through the handle, and without it nothing is offered.
    PillScene() {
        t.handle().manage(state);
        t.open_window("main");
        main()->focused = true;
    }

    // The pending record is replaced under pending_mutex, the same lock the code under test takes,
    // so a test can swap what the pill will read.
    void hold(std::string version, std::string notes = "", bool dismissed = false) {
        std::lock_guard lock(state->pending_mutex);
        state->pending = PendingUpdate{std::move(version), std::move(notes), UpdateDescriptor{},
                                       std::vector<std::uint8_t>{1, 2, 3}, dismissed};
    }
    // The answer is false both when nothing is pending and when the pending update is not
    // dismissed.
    bool dismissed() {
        std::lock_guard lock(state->pending_mutex);
        return state->pending && state->pending->dismissed;
    }
    std::shared_ptr<TestWindowState> main() { return t.backend->window("main"); }
    std::shared_ptr<TestWindowState> pill() { return t.backend->window("update-pill"); }
    // A pill counts as shown only if its window exists, has not been destroyed and is visible. A
    // hidden but living window therefore reads as not shown.
    bool pill_shown() { return pill() && !pill()->destroyed && pill()->visible; }
    // Counts every build of an "update-pill" window on this backend, so a reuse leaves the count
    // unchanged and a rebuild after a close raises it.
    int pills_built() { return static_cast<int>(std::count(t.backend->built.begin(), t.backend->built.end(), "update-pill")); }

    ShellTestApp t;
    std::shared_ptr<PendingUpdateState> state = std::make_shared<PendingUpdateState>();
};

class UpdatePill : public ::testing::Test, public PillScene {};

// Each case builds a fresh PillScene so that pills, dismissals and failures cannot leak between
// cases. The fixture's own scene stays unused.
TEST_F(UpdatePill, IsOfferedOnlyWhenPendingNotDismissedUnlessForcedAndMainIsShown) {
    struct Case {
        std::string name;
        bool pending;
        bool dismissed;
        bool force;
        bool visible;
        bool minimized;
        std::string failing_query;  // of `main`
        bool shown;
        bool dismissed_after;
    };
    // The rows show that force clears the dismissal before main's state is checked: with main
    // hidden or minimised, a forced call still ends with dismissed false but shows nothing. Only
    // "dismissed, not forced" keeps the dismissal.
    const Case cases[] = {
        {"nothing pending, forced", false, false, true, true, false, "", false, false},
        {"pending", true, false, false, true, false, "", true, false},
        {"pending, forced", true, false, true, true, false, "", true, false},
        {"dismissed", true, true, false, true, false, "", false, true},
        {"dismissed, forced", true, true, true, true, false, "", true, false},
        {"main hidden", true, false, false, false, false, "", false, false},
        {"main hidden, forced: the dismissal is cleared all the same", true, true, true, false, false, "", false, false},
        {"main minimised", true, false, false, true, true, "", false, false},
        {"main minimised, forced", true, true, true, true, true, "", false, false},
        {"visibility unknown counts as hidden", true, false, true, true, false, "visible?", false, false},
        {"minimised unknown counts as not minimised", true, false, false, true, true, "minimized?", true, false},
    };
    for (const auto& c : cases) {
        PillScene f;
        if (c.pending) f.hold("1.3.0", "", c.dismissed);
        f.main()->visible = c.visible;
        f.main()->minimized = c.minimized;
        // A failing query makes the backend answer with an error instead of a value. The two last
        // rows show the fallback chosen for each query: unknown visibility hides, while an unknown
        // minimised state still shows.
        if (!c.failing_query.empty()) f.main()->failures[c.failing_query] = "no answer";
        show_update_pill(f.t.handle(), c.force);
        EXPECT_EQ(f.pill_shown(), c.shown) << c.name;
        // Offering and building are one decision: every path that does not show the pill must also
        // skip building its window.
        EXPECT_EQ(f.pills_built(), c.shown ? 1 : 0) << c.name << ": a pill that is not shown is not built";
        EXPECT_EQ(f.dismissed(), c.dismissed_after) << c.name;
    }
}

TEST_F(UpdatePill, NoStateOrNoMainWindowOffersNothing) {
    // No PendingUpdateState is managed here, so even a forced show has nothing to read and builds
    // no window.
    ShellTestApp bare;
    bare.open_window("main");
    show_update_pill(bare.handle(), true);
    EXPECT_EQ(bare.backend->window("update-pill"), nullptr);

    ShellTestApp without_main;
    auto s = std::make_shared<PendingUpdateState>();
    s->pending = PendingUpdate{"1.3.0", "", UpdateDescriptor{}, std::nullopt, true};
    without_main.handle().manage(s);
    show_update_pill(without_main.handle(), true);
    EXPECT_EQ(without_main.backend->window("update-pill"), nullptr);
    // The dismissal is cleared even though no main window exists, so the force step runs before
    // the search for main.
    EXPECT_FALSE(s->pending->dismissed) << "the force clears the dismissal before main is looked for";
}

// Main sits at {100,50} with 1360×880 at the default scale, so the pill's logical place is 100 +
// 1360 − 536 = 924 and 50 + 880 − 82 = 848.
TEST_F(UpdatePill, ANewPillIsBuiltHiddenUnfocusedFramelessAndPlacedBeforeItIsShown) {
    hold("1.3.0", "Corrections et améliorations");
    main()->position = {100, 50};
    main()->size = {1360, 880};
    show_update_pill(t.handle(), false);

    ASSERT_NE(pill(), nullptr);
    EXPECT_EQ(pill()->url, "shell://localhost/update-pill.html?version=1.3.0&notes=Corrections+et+am%C3%A9liorations");
    EXPECT_EQ(pill()->title, "Mise à jour Orvane");
    ASSERT_TRUE(pill()->inner_size);
    EXPECT_EQ(pill()->inner_size->width, 520);
    EXPECT_EQ(pill()->inner_size->height, 66);
    EXPECT_FALSE(pill()->takes_focus);
    EXPECT_FALSE(pill()->decorations);
    EXPECT_TRUE(pill()->transparent);
    EXPECT_FALSE(pill()->shadow);
    EXPECT_FALSE(pill()->resizable);
    EXPECT_TRUE(pill()->always_on_top);
    EXPECT_TRUE(pill()->skip_taskbar);
    EXPECT_FALSE(pill()->center);
    EXPECT_FALSE(pill()->app_menu);
    EXPECT_TRUE(pill()->init_scripts.empty());
    EXPECT_FALSE(pill()->on_navigation || pill()->on_new_window || pill()->on_download)
        << "none of the main window's web-view set-up";
    // The placement is logged before "show", and main's log stays empty. Placing first keeps the
    // window from appearing at a default spot, and main is neither moved nor refocused.
    EXPECT_EQ(pill()->log, (std::vector<std::string>{"position 924 848", "show"}));
    EXPECT_FALSE(pill()->focused);
    EXPECT_TRUE(main()->focused) << "the focus stays on main";
    EXPECT_TRUE(main()->log.empty());
}

// Hiding and then showing twice must reuse the one window without adding a second event handler.
// Every show navigates again, so the new version and notes reach the page.
TEST_F(UpdatePill, AnExistingPillIsReusedWithItsOneHandlerAndSentToItsPageAgain) {
    hold("1.3.0");
    show_update_pill(t.handle(), false);
    ASSERT_TRUE(pill_shown());
    hide_update_pill(t.handle());
    pill()->log.clear();

    hold("1.4.0", "Nouvelle barre");
    show_update_pill(t.handle(), false);
    show_update_pill(t.handle(), false);
    EXPECT_EQ(pills_built(), 1);
    // A second handler would run every focus event twice and start two focus watches for each
    // loss.
    EXPECT_EQ(t.handle().get_window("update-pill")->record()->handlers.size(), 1u);
    const std::string page = "navigate shell://localhost/update-pill.html?version=1.4.0&notes=Nouvelle+barre";
    // The same address loads again at each show.
    EXPECT_EQ(pill()->log,
              (std::vector<std::string>{page, "position 264 518", "show", page, "position 264 518", "show"}));
    // Showing an existing pill through this path must not take the focus from main either.
    EXPECT_TRUE(pill_shown());
    EXPECT_FALSE(pill()->focused);
}

// Each step of a reused show is independent. A refused navigation is skipped while the placement
// and show still run, and a refused show leaves the pill hidden without a rebuild.
TEST_F(UpdatePill, AFailingNavigationOrShowIsDropped) {
    hold("1.3.0");
    show_update_pill(t.handle(), false);
    pill()->log.clear();
    pill()->visible = false;
    pill()->failures["navigate"] = "engine busy";
    show_update_pill(t.handle(), false);
    // The log lacks the navigate entry because the backend records only steps that succeed.
    EXPECT_EQ(pill()->log, (std::vector<std::string>{"position 264 518", "show"}));
    EXPECT_TRUE(pill_shown());

    pill()->failures = {{"show", "no"}};
    pill()->visible = false;
    show_update_pill(t.handle(), false);
    EXPECT_FALSE(pill_shown());
    EXPECT_EQ(pills_built(), 1);
}

// A failed build leaves no window registered under the label. The next show builds from scratch,
// even without force, because the update is still pending and not dismissed.
TEST_F(UpdatePill, AFailedBuildShowsNothingAndTheNextShowTriesAgain) {
    hold("1.3.0");
    t.backend->build_failures["update-pill"] = "no visual";
    show_update_pill(t.handle(), true);
    EXPECT_FALSE(t.handle().get_window("update-pill"));
    t.backend->build_failures.clear();
    show_update_pill(t.handle(), false);
    EXPECT_TRUE(pill_shown());
}

// The dismiss command closes the pill window outright and marks the pending update dismissed. Only
// a forced show brings a new one, with a new backend window and exactly one handler of its own.
TEST_F(UpdatePill, ADismissedPillIsClosedAndTheTrayBuildsANewOneWithANewHandler) {
    hold("1.3.0");
    show_update_pill(t.handle(), false);
    auto first = pill();
    // The command is invoked from the pill's own page URL, as the page would send it. The reply
    // must exist and be true.
    auto reply = t.backend->invoke("update-pill", "dismiss_update_pill", "{}", "shell://localhost/update-pill.html", true);
    ASSERT_TRUE(reply && *reply);
    EXPECT_TRUE(first->destroyed) << "nothing vetoes the close of the pill";
    EXPECT_TRUE(dismissed());

    show_update_pill(t.handle(), false);
    // An unforced call after a dismissal builds nothing, so the count stays at the first pill.
    EXPECT_EQ(pills_built(), 1) << "a dismissed update is not offered again by itself";
    show_update_pill(t.handle(), true);
    EXPECT_EQ(pills_built(), 2);
    EXPECT_NE(pill(), first);
    EXPECT_TRUE(pill_shown());
    EXPECT_EQ(t.handle().get_window("update-pill")->record()->handlers.size(), 1u);
    // A forced show clears the dismissal again, as in the offer table.
    EXPECT_FALSE(dismissed());
}

// The closure is queued for the loop and does nothing until the backend is pumped. It reads the
// pending state when it runs, so a dismissal, or a record removed after hand-over, decides the
// outcome.
TEST_F(UpdatePill, TheClosureOfAFinishedCheckShowsThePillOnTheLoop) {
    hold("1.3.0", "", true);
    auto closure = show_update_pill_on_main_thread(t.handle(), false);
    ASSERT_TRUE(t.handle().run_on_main_thread(closure));
    t.backend->pump();
    EXPECT_FALSE(pill()) << "a periodic check respects the dismissal";

    ASSERT_TRUE(t.handle().run_on_main_thread(show_update_pill_on_main_thread(t.handle(), true)));
    EXPECT_FALSE(pill()) << "it runs on the loop, not when handed over";
    t.backend->pump();
    EXPECT_TRUE(pill_shown());

    // The record it finds when it runs counts, not the one at hand-over.
    hide_update_pill(t.handle());
    // Queued while an update is pending, but the record is reset before the pump. The closure
    // therefore finds nothing and the pill stays hidden even though the call was forced.
    ASSERT_TRUE(t.handle().run_on_main_thread(show_update_pill_on_main_thread(t.handle(), true)));
    {
        std::lock_guard lock(state->pending_mutex);
        state->pending.reset();
    }
    t.backend->pump();
    EXPECT_FALSE(pill_shown());
}

TEST_F(UpdatePill, FollowsTheMainWindowRoundingToTheNearestPixelOnlyWhenMoved) {
    hold("1.3.0");
    show_update_pill(t.handle(), false);
    pill()->log.clear();

    struct Case {
        std::string name;
        PhysicalPosition main_position;
        PhysicalSize main_size;
        double main_scale;
        double pill_scale;
        std::string logged;
        PhysicalPosition pill_position;
    };
    // The negative row: −1353/2 = −676.5 and −41/2 = −20.5. The 1000×100 window is narrower and
    // lower than 536×82 in logical units, so no offset is added.
    const Case cases[] = {
        {"halves round away from zero", {100, 50}, {2721, 1761}, 2.0, 1.0, "position 874.5 823.5", {875, 824}},
        {"negative halves too", {-1353, -41}, {1000, 100}, 2.0, 1.0, "position -676.5 -20.5", {-677, -21}},
        {"the pill's own scale applies", {100, 50}, {2721, 1761}, 2.0, 1.5, "position 874.5 823.5", {1312, 1235}},
        {"fractions above a half round up", {301, 151}, {2040, 1320}, 1.5, 1.0, "position 1024.67 898.667", {1025, 899}},
    };
    for (const auto& c : cases) {
        main()->position = c.main_position;
        main()->size = c.main_size;
        main()->scale = c.main_scale;
        pill()->scale = c.pill_scale;
        pill()->log.clear();
        // Each case clears the log first, so exactly one position entry must appear for each call.
        position_update_pill(t.handle());
        EXPECT_EQ(pill()->log, std::vector<std::string>{c.logged}) << c.name;
        EXPECT_EQ(pill()->position.x, c.pill_position.x) << c.name;
        EXPECT_EQ(pill()->position.y, c.pill_position.y) << c.name;
    }
}

// When main's position, size or scale cannot be read, the pill is left where it is rather than
// moved with a guessed value. No log entry appears.
TEST_F(UpdatePill, IsNotMovedWhenAQueryOfMainFailsOrAWindowIsMissing) {
    hold("1.3.0");
    show_update_pill(t.handle(), false);
    const PhysicalPosition placed = pill()->position;
    for (const std::string query : {"position?", "size?", "scale?"}) {
        pill()->log.clear();
        main()->failures = {{query, "no answer"}};
        position_update_pill(t.handle());
        EXPECT_TRUE(pill()->log.empty()) << query;
    }
    main()->failures.clear();
    // Scale 0 on an empty window gives no finite place: the platform refuses it.
    main()->scale = 0;
    // With an empty window and scale 0 the computed place is infinite, as in the position table.
    // The pill keeps its earlier physical position.
    main()->size = {0, 0};
    position_update_pill(t.handle());
    EXPECT_TRUE(pill()->log.empty());
    EXPECT_EQ(pill()->position.x, placed.x);
    EXPECT_EQ(pill()->position.y, placed.y);

    // Without a pill, positioning must not touch main, not even to query it in a way the log
    // records.
    ShellTestApp no_pill;
    no_pill.open_window("main");
    position_update_pill(no_pill.handle());
    EXPECT_TRUE(no_pill.log("main").empty());
}

// Hiding is idempotent and has no other effect. The window, its URL and the pending record all
// stay, so a later show can reuse them.
TEST_F(UpdatePill, HidingKeepsTheWindowThePageAndThePendingUpdate) {
    hide_update_pill(t.handle());  // no pill: nothing happens
    EXPECT_FALSE(pill());

    hold("1.3.0", "", false);
    show_update_pill(t.handle(), false);
    pill()->log.clear();
    hide_update_pill(t.handle());
    // Both calls reach the backend, so hiding does not first check whether the pill is already
    // hidden.
    hide_update_pill(t.handle());
    EXPECT_EQ(pill()->log, (std::vector<std::string>{"hide", "hide"}));
    EXPECT_FALSE(pill()->visible);
    EXPECT_FALSE(pill()->destroyed);
    EXPECT_EQ(pill()->url, "shell://localhost/update-pill.html?version=1.3.0");
    EXPECT_FALSE(dismissed());
    EXPECT_TRUE(t.handle().get_window("update-pill"));

    // A refused hide is not retried and leaves the window visible.
    pill()->visible = true;
    pill()->failures["hide"] = "refused";
    hide_update_pill(t.handle());
    EXPECT_TRUE(pill()->visible);
}

// The focus watch: 140 ms after a focus loss, hide unless main or the pill has it.
struct WatchScene : PillScene {
    // Each scene starts with the pill shown and main unfocused, so the watch's decision depends
    // only on what a case sets before the deadline.
    WatchScene() {
        hold("1.3.0");
        show_update_pill(t.handle(), false);
        main()->focused = false;
    }
    // Moving the virtual clock forward wakes the sleeps that come due. The pump then runs the work
    // they posted to the loop.
    void advance(std::chrono::milliseconds d) {
        t.tasks->advance(d);
        t.backend->pump();
    }
};

class FocusWatch : public ::testing::Test, public WatchScene {};

// The table shows that hiding requires a positive "not focused" for every window that answers. A
// failing focus query counts as unfocused, and a closed main also counts as unfocused. Once the
// pill itself is gone, nothing remains to hide.
TEST_F(FocusWatch, HidesOnlyWhenNeitherWindowHasTheFocus) {
    enum class W { focused, unfocused, failing, missing };
    struct Case {
        std::string name;
        W main;
        W pill;
        bool hidden;
    };
    const Case cases[] = {
        {"main focused", W::focused, W::unfocused, false},
        {"pill focused", W::unfocused, W::focused, false},
        {"both focused", W::focused, W::focused, false},
        {"neither", W::unfocused, W::unfocused, true},
        {"main's query fails", W::failing, W::unfocused, true},
        {"the pill's query fails", W::unfocused, W::failing, true},
        {"both queries fail", W::failing, W::failing, true},
        {"main focused, the pill's query fails", W::focused, W::failing, false},
        {"main missing, pill focused", W::missing, W::focused, false},
        {"main missing, pill unfocused", W::missing, W::unfocused, true},
        {"pill closed during the wait, main focused", W::focused, W::missing, false},
        {"pill closed during the wait, main unfocused", W::unfocused, W::missing, false},
    };
    for (const auto& c : cases) {
        WatchScene f;
        start_update_pill_focus_watch(f.t.handle());
        f.t.backend->pump();
        // Marking a window missing closes it through the handle and pumps, so the close has
        // completed before the deadline. Otherwise the focus flag is set, and the failing case
        // also makes the focus query answer with an error.
        const auto set = [&](const std::string& label, W w) {
            auto window = f.t.backend->window(label);
            if (w == W::missing) {
                (void)f.t.handle().get_window(label)->close();
                f.t.backend->pump();
                return;
            }
            window->focused = w == W::focused;
            if (w == W::failing) window->failures["focused?"] = "no answer";
        };
        // Focus can still change during the wait: the answers at 140 ms count.
        f.advance(100ms);
        set("update-pill", c.pill);
        set("main", c.main);
        // 100 + 39 ms is one millisecond short of the deadline. The pill must still be shown here,
        // and the decision must come exactly at 140 ms.
        f.advance(39ms);
        const bool shown_before = f.pill_shown();
        f.advance(1ms);
        EXPECT_EQ(shown_before, c.pill != W::missing) << c.name << ": nothing is decided before 140 ms";
        if (c.pill != W::missing) {
            EXPECT_EQ(!f.pill()->visible, c.hidden) << c.name;
            EXPECT_FALSE(f.pill()->destroyed) << c.name << ": hidden, never closed";
        }
        // After the decision no sleep remains queued, whatever the outcome, so a watch never
        // reschedules itself.
        EXPECT_EQ(f.t.tasks->pending_sleeps(), 0u) << c.name << ": the watch has ended";
    }
}

// Three starts 50 ms apart (a focus event at 0, a direct start at 50, another event at 100) each
// get their own 140 ms sleep. The pill is therefore hidden at 140, 190 and 240 ms.
TEST_F(FocusWatch, ThreeFocusLossesGiveThreeSeparateDecisionsAndNoneShowsThePill) {
    const AppHandle app = t.handle();
    on_update_pill_event(app, WindowFocused{false});
    t.backend->pump();
    advance(50ms);
    start_update_pill_focus_watch(app);
    t.backend->pump();
    advance(50ms);
    on_update_pill_event(app, WindowFocused{false});
    t.backend->pump();
    // All three sleeps are queued at once, so a new loss neither cancels nor merges with an
    // earlier watch.
    EXPECT_EQ(t.tasks->pending_sleeps(), 3u);

    advance(40ms);  // 140 ms: the first watch
    EXPECT_FALSE(pill()->visible);
    // Re-showing between decisions proves that each later watch hides on its own, not because of
    // an earlier decision.
    ASSERT_TRUE(t.handle().get_window("update-pill")->show());
    advance(50ms);  // 190 ms: the second
    EXPECT_FALSE(pill()->visible);
    ASSERT_TRUE(t.handle().get_window("update-pill")->show());
    advance(50ms);  // 240 ms: the third
    EXPECT_FALSE(pill()->visible);
    ASSERT_TRUE(t.handle().get_window("update-pill")->show());
    // Ten seconds later the pill is still visible, so none of the watches fired more than once.
    advance(10s);
    EXPECT_TRUE(pill()->visible) << "no watch repeats";
    // Only the first show logs a position. The later shows go straight through the window handle,
    // while each watch logs only its "hide".
    EXPECT_EQ(pill()->log, (std::vector<std::string>{"position 264 518", "show", "hide", "show", "hide", "show", "hide", "show"}));
}

// Of all window events only a focus loss queues a sleep. After 140 ms that sleep hides the pill,
// leaving exactly one "hide" in a log cleared beforehand.
TEST_F(FocusWatch, ThePillsOwnHandlerStartsAWatchOnAFocusLossOnly) {
    struct Case {
        std::string name;
        ShellWindowEvent event;
        bool watches;
    };
    const Case cases[] = {
        {"focus lost", WindowFocused{false}, true},
        {"focus gained", WindowFocused{true}, false},
        {"resized", WindowResized{{520, 66}}, false},
        {"moved", WindowMoved{{1, 2}}, false},
        {"close requested", WindowCloseRequested{}, false},
        {"destroyed", WindowDestroyed{}, false},
        {"scale factor changed", WindowScaleFactorChanged{2.0}, false},
        {"theme changed", WindowThemeChanged{}, false},
        {"file drag-and-drop", WindowDragDrop{}, false},
    };
    for (const auto& c : cases) {
        WatchScene f;
        f.pill()->log.clear();
        f.t.backend->emit_window_event("update-pill", c.event);
        f.t.backend->pump();
        EXPECT_EQ(f.t.tasks->pending_sleeps(), c.watches ? 1u : 0u) << c.name;
        // The pill's handler leaves a close request unvetoed, so the pill closes whenever the
        // platform asks.
        if (const auto* close = std::get_if<WindowCloseRequested>(&c.event)) {
            EXPECT_FALSE(*close->veto) << c.name;
        }
        // A full 140 ms passes even when no watch is queued, so an empty log shows that no late
        // hide arrives.
        f.advance(140ms);
        EXPECT_EQ(f.pill()->log, c.watches ? std::vector<std::string>{"hide"} : std::vector<std::string>{}) << c.name;
    }
}

}  // namespace
}  // namespace orvane::testing
