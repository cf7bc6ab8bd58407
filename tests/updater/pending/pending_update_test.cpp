/*
 * Tests the pending-update reply, which renders version and notes as compact JSON, and the helpers
 * around PendingUpdateState: taking a copy of the held record, keeping one menu item, and changing
 * its text from any thread through the app's loop. A ShellTestApp supplies the handle, the windows
 * and a backend whose pump() runs queued loop work. The state is shared by pointer and must be
 * managed by the app before snapshot_pending_update can find it.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "updater/pending/pending_update_reply.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "shell_test_app.hpp"

namespace orvane::testing {
namespace {

TEST(PendingUpdateReply, WritesCompactJsonVersionThenNotesWithOnlyTheRequiredEscapes) {
    struct Case {
        std::string name;
        std::optional<PendingUpdateInfo> info;
        std::string bytes;
    };
    const Case cases[] = {
        {"nothing pending", std::nullopt, "null"},
        {"worked example", PendingUpdateInfo{"1.2.4", "Corrections"}, R"({"version":"1.2.4","notes":"Corrections"})"},
        {"empty notes stay", PendingUpdateInfo{"1.2.4", ""}, R"({"version":"1.2.4","notes":""})"},
        {"two lines", PendingUpdateInfo{"1.2.4", "Améliorations\nCorrections"},
         R"({"version":"1.2.4","notes":"Améliorations\nCorrections"})"},
        {"short escapes", PendingUpdateInfo{"1", "a\r\nb\tc\bd\fe"}, R"({"version":"1","notes":"a\r\nb\tc\bd\fe"})"},
        {"other controls in lower-case hex", PendingUpdateInfo{"1", std::string("\x0b\x00\x01\x1f\x1b", 5)},
         R"({"version":"1","notes":"\u000b\u0000\u0001\u001f\u001b"})"},
        {"quote and reverse solidus", PendingUpdateInfo{"1", R"(say "hi" \ C:\x)"},
         R"({"version":"1","notes":"say \"hi\" \\ C:\\x"})"},
        {"solidus, DEL and non-ASCII unchanged", PendingUpdateInfo{"1", "a/b\x7f\u00e9\u2028\U0001F600"},
         "{\"version\":\"1\",\"notes\":\"a/b\x7f\u00e9\u2028\U0001F600\"}"},
        {"the version is escaped too", PendingUpdateInfo{"1\"2", ""}, R"({"version":"1\"2","notes":""})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pending_update_reply(c.info), c.bytes) << c.name;
        // What the page parses is the record itself.
        if (c.info) {
            // The reply must parse back to exactly the two fields given, with no extra key.
            auto parsed = Json::parse(c.bytes);
            EXPECT_EQ(parsed.at("version"), c.info->version) << c.name;
            EXPECT_EQ(parsed.at("notes"), c.info->notes) << c.name;
            EXPECT_EQ(parsed.size(), 2u) << c.name;
        }
    }
    // 41 bytes: {"version": is 11, "1.2.4" brings it to 18, the comma to 19, "notes": to 27,
    // "Corrections" to 40, and the closing brace to 41.
    EXPECT_EQ(pending_update_reply(PendingUpdateInfo{"1.2.4", "Corrections"}).size(), 41u);
    EXPECT_EQ(pending_update_reply(PendingUpdateInfo{"1.2.4", ""}).size(), 30u);
    // 57 bytes: é counts as two UTF-8 bytes and the newline as the two escape characters, so the
    // notes string with its quotes is 29 bytes after the first 27, plus the brace.
    EXPECT_EQ(pending_update_reply(PendingUpdateInfo{"1.2.4", "Améliorations\nCorrections"}).size(), 57u);
}

TEST(PendingUpdateReply, SendsLongNotesWhole) {
    // 200000 characters come back whole, with no truncation.
    const std::string notes(200000, 'n');
    EXPECT_EQ(pending_update_reply(PendingUpdateInfo{"3.0.0", notes}),
              R"({"version":"3.0.0","notes":")" + notes + R"("})");
}

TEST(PendingUpdateReply, AppendsToTheBuffer) {
    std::string out = "x";
    // The writer appends to the buffer it is given and leaves the existing x in place.
    write_pending_update_info(PendingUpdateInfo{"1", "n"}, out);
    EXPECT_EQ(out, R"(x{"version":"1","notes":"n"})");
}

class PendingUpdateStateTest : public ::testing::Test {
protected:
    // The record is set under pending_mutex; the three package bytes let a test check that taking
    // a snapshot leaves them in place.
    void hold(std::string version, std::string notes, bool dismissed) {
        std::lock_guard lock(state->pending_mutex);
        state->pending = PendingUpdate{std::move(version), std::move(notes), UpdateDescriptor{},
                                       std::vector<std::uint8_t>{1, 2, 3}, dismissed};
    }
    ShellTestApp t;
    // The state is not known to the app until a test passes it to manage().
    std::shared_ptr<PendingUpdateState> state = std::make_shared<PendingUpdateState>();
};

TEST_F(PendingUpdateStateTest, SnapshotIsNoneWithoutStateOrRecord) {
    // The snapshot is empty both before the state is managed and when it is managed but holds no
    // record.
    EXPECT_FALSE(snapshot_pending_update(t.handle()));
    ASSERT_TRUE(t.handle().manage(state));
    EXPECT_FALSE(snapshot_pending_update(t.handle()));
}

TEST_F(PendingUpdateStateTest, SnapshotCopiesTextsAndFlagAndDoesNotFollowLaterChanges) {
    ASSERT_TRUE(t.handle().manage(state));
    hold("1.2.4", "", true);
    auto snapshot = snapshot_pending_update(t.handle());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->version, "1.2.4");
    EXPECT_EQ(snapshot->notes, "");
    EXPECT_TRUE(snapshot->dismissed);

    hold("1.2.5", "Corrections", false);
    // The earlier snapshot keeps its values after the record is replaced, so it is a copy.
    EXPECT_EQ(snapshot->version, "1.2.4");
    EXPECT_TRUE(snapshot->dismissed);
    auto next = snapshot_pending_update(t.handle());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->version, "1.2.5");
    EXPECT_EQ(next->notes, "Corrections");
    EXPECT_FALSE(next->dismissed);
    // The package and the description are left where they are.
    std::lock_guard lock(state->pending_mutex);
    EXPECT_EQ(state->pending->bytes->size(), 3u);
    EXPECT_TRUE(state->pending->update);
}

TEST_F(PendingUpdateStateTest, StoringAMenuItemReleasesTheOneBefore) {
    // A weak pointer watches the first record's lifetime; the item is moved into the state inside
    // the scope, so the state is its only owner.
    std::weak_ptr<MenuItemRecord> first_weak;
    {
        auto first = MenuItem::create(t.handle(), "check-update", "Vérifier les mises à jour", true);
        ASSERT_TRUE(first);
        first_weak = first->record();
        store_update_menu_item(*state, *std::move(first));
    }
    auto second = MenuItem::create(t.handle(), "check-update", "Vérifier les mises à jour", true);
    ASSERT_TRUE(second);
    // The record is still alive while stored; storing the second item must let it go.
    EXPECT_FALSE(first_weak.expired());
    store_update_menu_item(*state, *second);
    EXPECT_TRUE(first_weak.expired());
    std::lock_guard lock(state->menu_item_mutex);
    ASSERT_TRUE(state->menu_item);
    EXPECT_TRUE(state->menu_item->same_item(*second));
}

TEST_F(PendingUpdateStateTest, MenuTextGoesToTheStoredItemOnlyAndIsNotKeptForALaterOne) {
    auto first = MenuItem::create(t.handle(), "check-update", "Vérifier les mises à jour", true);
    auto second = MenuItem::create(t.handle(), "check-update", "Vérifier les mises à jour", true);
    ASSERT_TRUE(first && second);

    // Text set while no item is stored is not kept, so the first item keeps its creation text.
    set_update_menu_text(*state, "Recherche de mise à jour…");
    store_update_menu_item(*state, *first);
    EXPECT_EQ(first->text(), "Vérifier les mises à jour");

    set_update_menu_text(*state, "Recherche de mise à jour…");
    EXPECT_EQ(first->text(), "Recherche de mise à jour…");

    store_update_menu_item(*state, *second);
    set_update_menu_text(*state, "Orvane est à jour");
    // Once the second item is stored, the first no longer receives changes.
    EXPECT_EQ(first->text(), "Recherche de mise à jour…");
    EXPECT_EQ(second->text(), "Orvane est à jour");
}

TEST_F(PendingUpdateStateTest, MenuTextFromAWorkerWaitsForTheLoopAndHoldsTheLock) {
    auto item = MenuItem::create(t.handle(), "check-update", "Vérifier les mises à jour", true);
    ASSERT_TRUE(item);
    std::vector<std::string> seen_by_loop;
    // The handler checks that it runs on the main thread while the worker still holds
    // menu_item_mutex, so try_lock must fail there.
    item->on_text_changed([&](const std::string& text) {
        // Runs on the loop while the worker still holds the lock.
        EXPECT_TRUE(t.handle().is_main_thread());
        EXPECT_FALSE(state->menu_item_mutex.try_lock());
        seen_by_loop.push_back(text);
    });
    store_update_menu_item(*state, *item);

    std::atomic<bool> done{false};
    std::thread worker([&] {
        set_update_menu_text(*state, "Mise à jour prête");
        done = true;
    });
    // The worker's change waits for the loop: it is not applied before a pump.
    for (int i = 0; i < 2000 && !done; ++i) {
        t.backend->pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(seen_by_loop, std::vector<std::string>{"Mise à jour prête"});
    EXPECT_EQ(item->text(), "Mise à jour prête");
}

TEST_F(PendingUpdateStateTest, MenuTextAfterTheLoopEndedIsDroppedAndTheItemKeepsItsText) {
    auto item = MenuItem::create(t.handle(), "check-update", "Vérifier les mises à jour", true);
    ASSERT_TRUE(item);
    store_update_menu_item(*state, *item);
    // Closing the queue ends the loop's work, so the worker's change cannot be delivered and the
    // call must return instead of waiting.
    t.handle().core()->queue().close();
    std::thread worker([&] { set_update_menu_text(*state, "Recherche de mise à jour…"); });
    worker.join();
    EXPECT_EQ(item->text(), "Vérifier les mises à jour");
    // The lock was released on the way out.
    EXPECT_TRUE(state->menu_item_mutex.try_lock());
    state->menu_item_mutex.unlock();
}

TEST_F(PendingUpdateStateTest, OnlyTheUpdatePillPassesTheCallerGuard) {
    // Only the exact label update-pill passes; case, a trailing blank, an underscore or a suffix
    // all fail with the same message.
    for (const char* label : {"update-pill", "main", "Update-pill", "update-pill ", "update_pill", "update-pill2",
                              "page-1"}) {
        t.open_window(label, false);
        auto st = require_update_pill_caller(*t.handle().get_window(label));
        if (std::string(label) == "update-pill") {
            EXPECT_TRUE(st) << label;
        } else {
            ASSERT_FALSE(st) << label;
            EXPECT_EQ(st.error().message, "Commande réservée à la pastille locale de mise à jour.");
        }
    }
}

}  // namespace
}  // namespace orvane::testing
