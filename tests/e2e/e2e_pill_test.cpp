// The update pill of the real client under Xvfb, offered by the loopback
// update server: where it appears, how it follows the main window, when it
// hides, and what a close of the main window leaves running.

#include <gtest/gtest.h>


#include "e2e_support.hpp"
#include "e2e_update_server.hpp"
#include "e2e_x_server.hpp"

namespace orvane::e2e {
namespace {

const std::filesystem::path kOutput = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "e2e";
const char* kPillTitle = "Mise à jour Orvane";
const char* kMainTitle = "Orvane";

// Polls `ready` every 20 ms until it holds or `limit` passes.
template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The pill's place for a main window at `main`: its lower-right corner, 16
// pixels in on both axes (scale 1).
Geometry pill_beside(const Geometry& main) {
    return Geometry{main.x + main.width - 520 - 16, main.y + main.height - 66 - 16, 520, 66};
}

TEST(E2ePill, AppearsBesideMainFollowsItHidesWhenTheFocusLeavesAndNoCloseEndsTheProgram) {
    std::filesystem::create_directories(kOutput);
    TempHome home;
    XServer x;
    ASSERT_TRUE(x.open());
    UpdateServer updates;
    updates.offer("9.9.9", random_package(64 << 10), "Corrections et améliorations");
    ASSERT_TRUE(updates.start());
    ClientProcess client(ORVANE_E2E_CLIENT, {}, home.env(), kOutput / "pill.stderr");
    ASSERT_TRUE(client.started());

    // The first check runs 6 s after start; the pill follows its download.
    std::vector<XWindow> pills;
    ASSERT_TRUE(eventually(
        [&] {
            pills = x.titled(kPillTitle);
            return pills.size() == 1 && x.viewable(pills[0]);
        },
        60s))
        << "no pill shown; " << pills.size() << " windows titled " << kPillTitle;
    const XWindow pill = pills[0];
    auto main = x.largest_viewable(kMainTitle);
    ASSERT_TRUE(main) << "no main window";
    ASSERT_NE(*main, pill);

    auto main_at = x.geometry(*main);
    ASSERT_TRUE(main_at);
    EXPECT_EQ(x.geometry(pill), pill_beside(*main_at)) << "main at " << *main_at;

    // Moving main moves the pill with it.
    x.move(*main, 40, 30);
    ASSERT_TRUE(eventually([&] { return x.geometry(*main) && x.geometry(*main)->x == 40; }, 5s));
    main_at = x.geometry(*main);
    EXPECT_TRUE(eventually([&] { return x.geometry(pill) == pill_beside(*main_at); }, 5s))
        << "pill at " << *x.geometry(pill) << ", main at " << *main_at;

    // The focus going from main to the pill keeps the pill.
    x.focus(*main);
    ASSERT_TRUE(eventually([&] { return x.focused() == *main; }, 2s));
    x.focus(pill);
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(x.viewable(pill)) << "the pill hid while it had the focus";

    // The focus going to another program hides it, after a short wait.
    // (Once the watch that the pill's own focus loss started is long over.)
    x.focus(*main);
    ASSERT_TRUE(eventually([&] { return x.focused() == *main; }, 2s));
    std::this_thread::sleep_for(1s);
    const XWindow other = x.other_window();
    ASSERT_TRUE(eventually([&] { return x.viewable(other); }, 2s));
    const auto moved_away = std::chrono::steady_clock::now();
    x.focus(other);
    ASSERT_TRUE(eventually([&] { return !x.viewable(pill); }, 5s)) << "the pill stayed after the focus left";
    EXPECT_GE(std::chrono::steady_clock::now() - moved_away, 140ms);
    EXPECT_EQ(x.titled(kPillTitle).size(), 1u) << "hidden, not closed";

    // Main gaining the focus again offers the same pill again.
    x.focus(*main);
    EXPECT_TRUE(eventually([&] { return x.viewable(pill); }, 5s)) << "the pill did not come back with main's focus";

    // A close request on main hides both windows; the program runs on.
    x.send_delete_window(*main);
    EXPECT_TRUE(eventually([&] { return !x.viewable(*main) && !x.viewable(pill); }, 5s))
        << "main " << x.viewable(*main) << ", pill " << x.viewable(pill);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(client.running());
    EXPECT_EQ(x.titled(kPillTitle).size(), 1u);

    // A second launch hands over and brings main back.
    ClientProcess second(ORVANE_E2E_CLIENT, {}, home.env(), kOutput / "pill-second.stderr");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(30s), 0);
    EXPECT_TRUE(eventually([&] { return x.viewable(*main); }, 10s)) << "main did not come back";
    EXPECT_TRUE(client.running());

    // A close request on the pill is not refused: its window goes, the
    // program and main stay, and main's next focus builds a new pill.
    x.focus(*main);
    ASSERT_TRUE(eventually([&] { return x.viewable(pill); }, 5s)) << "the pill did not come back with main";
    x.send_delete_window(pill);
    EXPECT_TRUE(eventually([&] { return x.titled(kPillTitle).empty(); }, 5s)) << "the pill was not closed";
    EXPECT_TRUE(x.viewable(*main));
    EXPECT_TRUE(client.running());
    const XWindow elsewhere = x.other_window();
    ASSERT_TRUE(eventually([&] { return x.viewable(elsewhere); }, 2s));
    x.focus(elsewhere);
    x.focus(*main);
    EXPECT_TRUE(eventually(
        [&] {
            pills = x.titled(kPillTitle);
            return pills.size() == 1 && x.viewable(pills[0]);
        },
        10s))
        << "no new pill after main's focus";
}

}  // namespace
}  // namespace orvane::e2e
