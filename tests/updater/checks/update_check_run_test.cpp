// Update checks on the test backend: what one check finds, downloads and
// stores, the single-flight flag, and when the periodic and manual tasks run.

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "loopback_server.hpp"
#include "minisign_tool.hpp"
#include "platform/testing/loop_thread_app.hpp"
#include "update_check_harness.hpp"
#include "updater/component/curl_http_transport.hpp"
#include "updater/checks/run_update_check.hpp"
#include "updater/checks/update_check_tasks.hpp"
#include "updater/checks/update_menu_texts.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// Shared fixture: one minisign key, a random 4096-byte package, a signature of that package and a
// well-formed signature of other bytes are made once per suite in static members and reused by
// every test, so each test only builds its own harness and routes.
class UpdateCheckTest : public ::testing::Test {
protected:
    // sodium_init must succeed before randombytes_buf is used; the assertion accepts any
    // non-negative result, so a library that is already initialised also passes.
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        dir = std::make_unique<TempDir>();
        key = make_minisign_key(dir->path(), "release");
        package.resize(4096);
        // The package bytes are random, so the signature below matches only these exact bytes and
        // any other download fails verification.
        randombytes_buf(package.data(), package.size());
        write_file(dir->path() / "pkg", package);
        // The signature is base64 text of a prehashed minisign signature, the form the manifest
        // carries in its signature field.
        signature = base64(minisign_sign(key, dir->path() / "pkg", MinisignFormat::prehashed));
        // A well-formed signature by the right key, of other bytes.
        write_file(dir->path() / "other", std::string_view("other bytes"));
        // Signed by the same key, so only the content check can reject it; the bad-signature case
        // uses it with the real package download.
        other_signature = base64(minisign_sign(key, dir->path() / "other", MinisignFormat::prehashed));
    }
    // Drops the temporary directory after the last test; the key, package and signatures stay in
    // memory until the process ends.
    static void TearDownTestSuite() { dir.reset(); }

    // Builds a record to seed or compare with, by default holding the bytes {7, 7, 7}. Its
    // download URL is never kPackageUrl, so a record the check stored can be told apart from one
    // it kept.
    static PendingUpdate record(std::string version, std::string notes, bool dismissed,
                                std::vector<std::uint8_t> bytes = {7, 7, 7}) {
        UpdateDescriptor update;
        // The copy into the descriptor must come before the move of version into the record below,
        // or the descriptor would get a moved-from string.
        update.version = version;
        update.download_url = "https://releases.orvane.app/held.deb";
        // Aggregate order: version, notes, descriptor, package bytes, dismissed.
        return PendingUpdate{std::move(version), std::move(notes), std::move(update), std::move(bytes), dismissed};
    }

    static inline std::unique_ptr<TempDir> dir;
    static inline MinisignKey key;
    static inline std::vector<std::uint8_t> package;
    static inline std::string signature;
    static inline std::string other_signature;
};

// Runs one check and writes its outcome through out; out must outlive the spawned task and stays
// nullopt until the task completes, which describe reports as "(none)".
Task<void> capture_outcome(AppHandle app, std::optional<UpdateCheckOutcome>* out) {
    auto work = check_and_download_update(app);
    *out = co_await std::move(work);
}

// Reduces an outcome to text the table can compare; every alternative other than up-to-date and
// ready is reported as "failed", so error details are not compared.
std::string describe(const std::optional<UpdateCheckOutcome>& outcome) {
    if (!outcome) return "(none)";
    if (std::holds_alternative<UpdateUpToDate>(*outcome)) return "up to date";
    if (auto* ready = std::get_if<UpdateReady>(&*outcome)) return "ready " + ready->version;
    return "failed";
}

// Table of cases: each seeds an optional pending record, scripts the manifest and package answers,
// and checks the outcome, the exact URLs requested and the record afterwards.
TEST_F(UpdateCheckTest, OutcomeRequestsAndPendingRecord) {
    using T = ScriptedTransport;
    const HttpResult good_package = T::bytes(package);
    struct Case {
        std::string name;
        std::optional<PendingUpdate> before;
        ScriptedTransport::Answer manifest;
        std::optional<ScriptedTransport::Answer> package_answer;
        std::string outcome;
        bool package_requested;
        // Expected record afterwards; nullopt: exactly as before.
        std::optional<PendingUpdate> after;
    };
    // Wraps a fixed result in an answer; the throwing cases use their own lambdas so the exception
    // is raised only when the transport is called.
    auto answer = [](HttpResult r) -> ScriptedTransport::Answer { return [r] { return r; }; };
    // A manifest offering 9.9.9 with the notes "Corrections" and the valid package signature; most
    // ready cases use it.
    const std::string with_notes = update_manifest_json("9.9.9", "Corrections", signature);
    const Case cases[] = {
        {"204: up to date, a pending update stays, dismissed included", record("8.0.0", "n", true),
         answer(T::status(204)), std::nullopt, "up to date", false, std::nullopt},
        {"the running version offered: up to date", std::nullopt,
         answer(T::status(200, update_manifest_json("1.2.3", "x", signature))), std::nullopt, "up to date", false,
         std::nullopt},
        {"the pending version again: ready without a download, the record untouched",
         record("9.9.9", "old notes", true, {1, 2}), answer(T::status(200, with_notes)), answer(good_package),
         "ready 9.9.9", false, std::nullopt},
        {"a new version replaces the record, dismissed false", record("8.0.0", "n", true),
         answer(T::status(200, with_notes)), answer(good_package), "ready 9.9.9", true,
         record("9.9.9", "Corrections", false, package)},
        {"a version differing in any byte is downloaded (older than the pending one)", record("9.9.10", "n", true),
         answer(T::status(200, with_notes)), answer(good_package), "ready 9.9.9", true,
         record("9.9.9", "Corrections", false, package)},
        {"nothing pending: the new version is stored", std::nullopt, answer(T::status(200, with_notes)),
         answer(good_package), "ready 9.9.9", true, record("9.9.9", "Corrections", false, package)},
        {"no notes: the empty text", std::nullopt,
         answer(T::status(200, update_manifest_json("9.9.9", std::nullopt, signature))), answer(good_package),
         "ready 9.9.9", true, record("9.9.9", "", false, package)},
        {"leading v: stored as the version prints", std::nullopt,
         answer(T::status(200, update_manifest_json("vv9.9.9", "n", signature))), answer(good_package),
         "ready 9.9.9", true, record("9.9.9", "n", false, package)},
        {"a bad signature keeps the old record", record("8.0.0", "n", true, {5}),
         answer(T::status(200, update_manifest_json("9.9.9", "n", other_signature))), answer(good_package),
         "failed", true, std::nullopt},
        {"a download that breaks off keeps the old record", record("8.0.0", "n", false),
         answer(T::status(200, with_notes)), answer(T::failure(HttpFailureStage::body, "connection reset")),
         "failed", true, std::nullopt},
        {"a refused package status keeps the old record", record("8.0.0", "n", false),
         answer(T::status(200, with_notes)), answer(T::status(404)), "failed", true, std::nullopt},
        {"update host unreachable", record("8.0.0", "n", false),
         answer(T::failure(HttpFailureStage::request, "connection refused")), std::nullopt, "failed", false,
         std::nullopt},
        {"a manifest that is not JSON", std::nullopt, answer(T::status(200, "<html>")), std::nullopt, "failed",
         false, std::nullopt},
        {"an allocation failure during the check", std::nullopt, []() -> HttpResult { throw std::bad_alloc(); },
         std::nullopt, "failed", false, std::nullopt},
        {"an exception during the download", record("8.0.0", "n", false), answer(T::status(200, with_notes)),
         []() -> HttpResult { throw std::runtime_error("transport broke"); }, "failed", true, std::nullopt},
    };
    // A fresh harness per case, so no record, route or flag carries over from the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateCheckHarness h(key.pubkey_setting());
        if (c.before) h.hold(*c.before);
        h.transport->route(kCheckEndpoint, c.manifest);
        if (c.package_answer) h.transport->route(kPackageUrl, *c.package_answer);
        // Snapshot taken before the check, so a case whose expected record is nullopt is compared
        // with exactly what it started with.
        const auto before = h.pending();

        std::optional<UpdateCheckOutcome> outcome;
        h.tasks->spawn(capture_outcome(h.handle(), &outcome));
        h.pump();

        EXPECT_EQ(describe(outcome), c.outcome);
        // The check endpoint is always the first request; the package URL follows only when the
        // case expects a download. The "pending version again" case therefore proves that no
        // download happened.
        std::vector<std::string> expected_urls{kCheckEndpoint};
        if (c.package_requested) expected_urls.push_back(kPackageUrl);
        EXPECT_EQ(h.transport->urls(), expected_urls);

        const auto after = h.pending();
        // No expected record in the case means the record must be unchanged from the snapshot.
        const auto& expected = c.after ? c.after : before;
        ASSERT_EQ(after.has_value(), expected.has_value());
        // Both absent is a match; nothing more to compare.
        if (!after) continue;
        EXPECT_EQ(after->version, expected->version);
        EXPECT_EQ(after->notes, expected->notes);
        EXPECT_EQ(after->dismissed, expected->dismissed);
        EXPECT_EQ(after->bytes, expected->bytes);
        ASSERT_TRUE(after->update);
        EXPECT_EQ(after->update->version, expected->update->version);
        // A stored record takes its download URL from the manifest, which is kPackageUrl, while
        // the expected record built by record() carries its own URL, so only a kept record is
        // compared with the expected URL.
        EXPECT_EQ(after->update->download_url, c.after ? std::string(kPackageUrl) : expected->update->download_url);
    }
}

// Whatever way the first check ends, including a thrown bad_alloc or logic_error, the
// single-flight flag must be clear afterwards and a second check must reach the transport.
TEST_F(UpdateCheckTest, EveryOutcomeClearsTheFlagAndTheNextCheckProceeds) {
    using T = ScriptedTransport;
    const std::pair<std::string, ScriptedTransport::Answer> first_answers[] = {
        {"up to date", [] { return T::status(204); }},
        {"unreachable", [] { return T::failure(HttpFailureStage::request, "refused"); }},
        {"allocation failure", []() -> HttpResult { throw std::bad_alloc(); }},
        {"exception", []() -> HttpResult { throw std::logic_error("bug"); }},
        {"ready", [] { return T::status(200, update_manifest_json("9.9.9", "n", signature)); }},
    };
    for (const auto& [name, first] : first_answers) {
        SCOPED_TRACE(name);
        UpdateCheckHarness h(key.pubkey_setting());
        // The package route lets the "ready" case finish its download instead of failing on it.
        h.transport->route(kPackageUrl, T::bytes(package));
        h.transport->route(kCheckEndpoint, first);
        h.tasks->spawn(run_update_check(h.handle(), false));
        h.pump();
        EXPECT_FALSE(h.state->checking.load());

        h.transport->route(kCheckEndpoint, T::status(204));
        h.tasks->spawn(run_update_check(h.handle(), false));
        h.pump();
        EXPECT_FALSE(h.state->checking.load());
        // Two requests prove the second check went out; a flag left set by the first would have
        // ended it before any request.
        EXPECT_EQ(h.transport->times_ms(kCheckEndpoint).size(), 2u);
    }
}

TEST_F(UpdateCheckTest, EndsAtOnceWithoutStateOrWhileAnotherCheckHoldsTheFlag) {
    {
        // No PendingUpdateState is registered with the application, so the check must end without
        // a request; the harness still holds an unregistered state whose flag stays false.
        UpdateCheckHarness h(key.pubkey_setting(), /*register_state=*/false);
        h.tasks->spawn(run_update_check(h.handle(), true));
        h.pump();
        EXPECT_TRUE(h.transport->sent().empty());
        EXPECT_FALSE(h.state->checking.load());
    }
    {
        UpdateCheckHarness h(key.pubkey_setting());
        // Stands in for a check already in flight; the new check must neither send a request nor
        // clear a flag it did not set.
        h.state->checking = true;
        h.tasks->spawn(run_update_check(h.handle(), true));
        h.pump();
        EXPECT_TRUE(h.transport->sent().empty());
        // Still the other check's.
        EXPECT_TRUE(h.state->checking.load());
    }
}

// Removing the managed state while the package downloads: the store finds no state and stores
// nothing, yet the outcome is still ready.
TEST_F(UpdateCheckTest, AStateGoneBeforeTheStoreStoresNothingAndStillEndsReady) {
    UpdateCheckHarness h(key.pubkey_setting());
    h.transport->route(kCheckEndpoint, ScriptedTransport::status(200, update_manifest_json("9.9.9", "n", signature)));
    h.transport->route(kPackageUrl, ScriptedTransport::bytes(package));
    // With results held, the blocking work finishes but its results wait; each release lets the
    // held results through, so the test can act between the manifest and the download.
    h.tasks->hold_blocking_results(true);
    std::optional<UpdateCheckOutcome> outcome;
    h.tasks->spawn(capture_outcome(h.handle(), &outcome));
    h.pump();
    h.tasks->release_blocking_results();  // the check answers; the download is held
    ASSERT_EQ(h.transport->urls().size(), 2u);
    // Clears every value managed by the application, the pending state included, before the
    // download's result is delivered.
    h.handle().core()->state().clear();
    h.tasks->release_blocking_results();
    h.pump();
    EXPECT_EQ(describe(outcome), "ready 9.9.9");
    EXPECT_FALSE(h.pending());
}

// The store does not compare with the record at store time: a record put in during the download,
// even of the same version 9.9.9 and dismissed, is replaced by the downloaded package with
// dismissed false.
TEST_F(UpdateCheckTest, AStoreReplacesWhateverIsPendingAtThatMoment) {
    UpdateCheckHarness h(key.pubkey_setting());
    h.transport->route(kCheckEndpoint, ScriptedTransport::status(200, update_manifest_json("9.9.9", "n", signature)));
    h.transport->route(kPackageUrl, ScriptedTransport::bytes(package));
    h.tasks->hold_blocking_results(true);
    h.tasks->spawn(run_update_check(h.handle(), false));
    h.pump();
    h.tasks->release_blocking_results();
    // The record changes while the package downloads (a pill command, say).
    h.hold(record("9.9.9", "n", true, {1}));
    h.tasks->release_blocking_results();
    h.pump();
    auto after = h.pending();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->bytes, package);
    EXPECT_FALSE(after->dismissed);
}

// ---- what the user is told ----

TEST(UpdateMenuTexts, AreTheExactBytes) {
    // é is U+00E9, à U+00E0 and … U+2026, each one precomposed character.
    struct Case {
        // The text as produced by the updater's constants and functions.
        std::string text;
        // The expected UTF-8 bytes, written as escapes so the comparison does not depend on the
        // source file's encoding.
        std::string bytes;
    } cases[] = {
        {std::string(kUpdateMenuIdleText), "V\xC3\xA9rifier les mises \xC3\xA0 jour"},
        {std::string(kUpdateMenuSearchingText), "Recherche de mise \xC3\xA0 jour\xE2\x80\xA6"},
        {std::string(kUpdateMenuFailedText), "V\xC3\xA9rification impossible"},
        {update_menu_up_to_date_text("1.2.3"), "Orvane 1.2.3 est \xC3\xA0 jour"},
        {update_menu_ready_text("9.9.9"), "Mettre \xC3\xA0 jour vers 9.9.9\xE2\x80\xA6"},
        {update_menu_ready_text("2.0.0-rc.1+b.7"), "Mettre \xC3\xA0 jour vers 2.0.0-rc.1+b.7\xE2\x80\xA6"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.bytes);
    // Byte counts pin the precomposed form: the idle text has 25 characters, two of them (é, à)
    // two bytes each, giving 27; a decomposed é would make it longer.
    EXPECT_EQ(kUpdateMenuIdleText.size(), 27u);
    // 25 characters, à adds one byte and the ellipsis two more: 28.
    EXPECT_EQ(kUpdateMenuSearchingText.size(), 28u);
    // 23 characters plus one extra byte for é: 24.
    EXPECT_EQ(kUpdateMenuFailedText.size(), 24u);
}

// These literals are compared with the recorded texts; they equal the escaped byte strings above
// only when the source is compiled as UTF-8.
constexpr const char* kIdle = "Vérifier les mises à jour";
constexpr const char* kSearching = "Recherche de mise à jour…";
constexpr const char* kFailed = "Vérification impossible";
constexpr const char* kUpToDate = "Orvane 1.2.3 est à jour";
constexpr const char* kReady = "Mettre à jour vers 9.9.9…";

// Formats a recorded text with its time, for example at(4000, kIdle) gives "@4000 Vérifier les
// mises à jour", the form the harness records.
std::string at(int ms, const std::string& text) { return "@" + std::to_string(ms) + " " + text; }

// For each outcome of a manual or automatic check, the exact texts shown and when, including the
// reset to the idle text 4 s after a manual failure or up-to-date result.
TEST_F(UpdateCheckTest, TextsByOutcomeForManualAndAutomaticChecks) {
    using T = ScriptedTransport;
    const auto ready_manifest = T::status(200, update_manifest_json("9.9.9", "n", signature));
    struct Case {
        std::string name;
        bool user_initiated;
        HttpResult manifest;
        // Expected texts in order, each prefixed with its time in milliseconds.
        std::vector<std::string> texts;  // up to 10 s after the check
    };
    const Case cases[] = {
        {"manual, failed", true, T::failure(HttpFailureStage::request, "refused"),
         {at(0, kSearching), at(0, kFailed), at(4000, kIdle)}},
        {"manual, up to date", true, T::status(204), {at(0, kSearching), at(0, kUpToDate), at(4000, kIdle)}},
        {"manual, ready: no reset", true, ready_manifest, {at(0, kSearching), at(0, kReady)}},
        {"automatic, failed: silent", false, T::failure(HttpFailureStage::request, "refused"), {}},
        {"automatic, up to date: silent", false, T::status(204), {}},
        {"automatic, ready: no searching text", false, ready_manifest, {at(0, kReady)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateCheckHarness h(key.pubkey_setting());
        h.transport->route(kCheckEndpoint, c.manifest);
        h.transport->route(kPackageUrl, T::bytes(package));
        h.tasks->spawn(run_update_check(h.handle(), c.user_initiated));
        h.pump();
        // The reset comes at 4 s exactly, not a moment before.
        h.advance(3999ms);
        std::vector<std::string> before_reset;
        for (const auto& t : c.texts) {
            // Drops the expected reset, so the texts up to 3999 ms are compared without it.
            if (!t.starts_with("@4000")) before_reset.push_back(t);
        }
        EXPECT_EQ(h.texts, before_reset);
        // Crossing 4000 ms brings the reset; the further 10 s shows that nothing else follows.
        h.advance(1ms);
        h.advance(10s);
        EXPECT_EQ(h.texts, c.texts);
        // Only the searching text comes while the check holds the flag.
        for (std::size_t i = 0; i < h.texts.size(); ++i) {
            // The harness records the flag at the moment of each text; it must be set exactly for
            // the searching text, so every result text is shown after the flag is cleared.
            EXPECT_EQ(h.checking_at_text[i], h.texts[i].ends_with(kSearching)) << h.texts[i];
        }
    }
}

// The up-to-date text prints the running version as given, prerelease and build parts included.
TEST_F(UpdateCheckTest, TheUpToDateTextShowsTheRunningVersionAsItPrints) {
    UpdateCheckHarness h(key.pubkey_setting(), true, "2.0.0-rc.1+build.5");
    h.transport->route(kCheckEndpoint, ScriptedTransport::status(204));
    h.tasks->spawn(run_update_check(h.handle(), true));
    h.pump();
    EXPECT_EQ(h.texts, (std::vector<std::string>{at(0, kSearching), at(0, "Orvane 2.0.0-rc.1+build.5 est à jour")}));
}

// Texts from checks and resets whose times overlap.
TEST_F(UpdateCheckTest, TextsWhenChecksAndResetsOverlap) {
    using T = ScriptedTransport;
    // A reset that finds an update pending leaves the ready text.
    {
        UpdateCheckHarness h(key.pubkey_setting());
        h.transport->route(kCheckEndpoint, T::status(204));
        h.transport->route(kPackageUrl, T::bytes(package));
        h.tasks->spawn(run_update_check(h.handle(), true));
        h.pump();
        // The manual check's reset is due at 4000; an automatic check finding 9.9.9 at 1000 shows
        // the ready text, and the reset then finds the pending update and shows no idle text.
        h.advance(1s);
        h.transport->route(kCheckEndpoint, T::status(200, update_manifest_json("9.9.9", "n", signature)));
        h.tasks->spawn(run_update_check(h.handle(), false));
        h.pump();
        h.advance(10s);
        EXPECT_EQ(h.texts, (std::vector<std::string>{at(0, kSearching), at(0, kUpToDate), at(1000, kReady)}));
    }
    // Two manual checks failing 3 s apart: each has its own reset.
    {
        // No routes: each check fails, so the first check's reset comes at 4000 and the second's
        // at 7000, each 4 s after its own failure.
        UpdateCheckHarness h(key.pubkey_setting());
        h.tasks->spawn(run_update_check(h.handle(), true));
        h.pump();
        h.advance(3s);
        h.tasks->spawn(run_update_check(h.handle(), true));
        h.pump();
        h.advance(10s);
        EXPECT_EQ(h.texts, (std::vector<std::string>{at(0, kSearching), at(0, kFailed), at(3000, kSearching),
                                                     at(3000, kFailed), at(4000, kIdle), at(7000, kIdle)}));
    }
    // An earlier reset replaces the searching text of a later check; that
    // check's own text follows when it ends.
    {
        // The second check starts at 2000 and is held; the first check's reset at 4000 replaces
        // its searching text, the held result arrives at 5000 with the failed text, and its own
        // reset follows at 9000.
        UpdateCheckHarness h(key.pubkey_setting());
        h.tasks->spawn(run_update_check(h.handle(), true));
        h.pump();
        h.advance(2s);
        h.tasks->hold_blocking_results(true);
        h.tasks->spawn(run_update_check(h.handle(), true));
        h.pump();
        h.advance(3s);
        // Releases the held result, then stops holding so later blocking work runs through.
        h.tasks->release_blocking_results();
        h.tasks->hold_blocking_results(false);
        h.advance(10s);
        EXPECT_EQ(h.texts, (std::vector<std::string>{at(0, kSearching), at(0, kFailed), at(2000, kSearching),
                                                     at(4000, kIdle), at(5000, kFailed), at(9000, kIdle)}));
    }
    // A click during an automatic check changes nothing; the automatic
    // check then reports as automatic.
    {
        // The automatic check is held with the flag set; the click finds the flag taken and shows
        // nothing, and the automatic check later shows only the ready text, with no searching
        // text.
        UpdateCheckHarness h(key.pubkey_setting());
        h.transport->route(kCheckEndpoint, T::status(200, update_manifest_json("9.9.9", "n", signature)));
        h.transport->route(kPackageUrl, T::bytes(package));
        h.tasks->hold_blocking_results(true);
        h.tasks->spawn(run_update_check(h.handle(), false));
        h.pump();
        start_manual_update_task(h.handle());
        h.pump();
        EXPECT_TRUE(h.texts.empty());
        h.tasks->hold_blocking_results(false);
        h.tasks->release_blocking_results();
        h.advance(10s);
        EXPECT_EQ(h.texts, (std::vector<std::string>{at(0, kReady)}));
    }
}

// Marks the end of a check in an atomic, since with a threaded runtime the test thread polls it
// while the check runs elsewhere.
Task<void> check_then_mark(AppHandle app, std::atomic<bool>* ended) {
    auto check = run_update_check(app, true);
    co_await std::move(check);
    *ended = true;
}

// On real threads a check's texts wait for the loop: once it has ended, a
// check that still finishes stores its update and clears its flag, and tells
// nothing, neither in the tray item nor in the pill.
TEST_F(UpdateCheckTest, ACheckThatEndsAfterTheLoopStoresItsUpdateButTellsNothing) {
    // TaskRuntime::create() runs tasks on real threads instead of the manual runtime the other
    // tests pump.
    UpdateCheckHarness h(key.pubkey_setting(), true, "1.2.3", TaskRuntime::create());
    h.transport->route(kCheckEndpoint, ScriptedTransport::status(200, update_manifest_json("9.9.9", "n", signature)));
    h.transport->route(kPackageUrl, ScriptedTransport::bytes(package));
    // With the queue closed, texts sent to the loop are never delivered; the check must still
    // finish.
    h.handle().core()->queue().close();  // the loop takes no more messages
    std::atomic<bool> ended{false};
    h.tasks->spawn(check_then_mark(h.handle(), &ended));
    // Polls for up to 5000 × 2 ms, that is 10 s.
    for (int i = 0; i < 5000 && !ended; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(ended) << "the check did not end";
    EXPECT_TRUE(h.texts.empty());
    ASSERT_TRUE(h.pending());
    EXPECT_EQ(h.pending()->version, "9.9.9");
    EXPECT_FALSE(h.state->checking.load());
    // No pill window was created for the stored update.
    EXPECT_FALSE(h.backend->window("update-pill"));
}

// With the tray item removed, a manual check still downloads and stores; there is simply no text
// to show.
TEST_F(UpdateCheckTest, WithoutATrayItemChecksStillRunAndStore) {
    UpdateCheckHarness h(key.pubkey_setting());
    h.state->menu_item.reset();
    h.transport->route(kCheckEndpoint, ScriptedTransport::status(200, update_manifest_json("9.9.9", "n", signature)));
    h.transport->route(kPackageUrl, ScriptedTransport::bytes(package));
    h.tasks->spawn(run_update_check(h.handle(), true));
    h.pump();
    h.advance(5s);
    EXPECT_TRUE(h.texts.empty());
    ASSERT_TRUE(h.pending());
    EXPECT_EQ(h.pending()->version, "9.9.9");
}

// ---- scheduling ----

TEST_F(UpdateCheckTest, FirstAutomaticCheckAtSixSecondsThenEvery1800AfterTheEndOfEach) {
    // No routes, so every check fails at once and its end is also its start.
    UpdateCheckHarness h(key.pubkey_setting());
    // Unreachable: a failure gives no earlier retry.
    start_periodic_update_task(h.handle());
    h.pump();
    // Nothing is sent before 6 s; the first check goes out at exactly 6000 ms.
    h.advance(5999ms);
    EXPECT_TRUE(h.transport->sent().empty());
    h.advance(1ms);
    EXPECT_EQ(h.transport->times_ms(kCheckEndpoint), (std::vector<std::int64_t>{6000}));
    // 1799999 ms after the first check's end is still one millisecond short of the next.
    h.advance(1799999ms);
    EXPECT_EQ(h.transport->times_ms(kCheckEndpoint).size(), 1u);
    // Two more intervals: checks at 1806000, 3606000 and 5406000, each 1800 s after the previous
    // one, with no earlier retry after a failure.
    h.advance(1ms + 1800s * 2);
    EXPECT_EQ(h.transport->times_ms(kCheckEndpoint), (std::vector<std::int64_t>{6000, 1806000, 3606000, 5406000}));
}

// The held check starts at 6000 and its result arrives 600 s later, at 606000, so the next check
// is due at 606000 + 1800000 = 2406000.
TEST_F(UpdateCheckTest, TheNextAutomaticCheckCountsFromTheEndOfALongCheck) {
    UpdateCheckHarness h(key.pubkey_setting());
    h.transport->route(kCheckEndpoint, ScriptedTransport::status(204));
    h.tasks->hold_blocking_results(true);
    start_periodic_update_task(h.handle());
    h.pump();
    h.advance(6s);
    ASSERT_EQ(h.transport->times_ms(kCheckEndpoint), (std::vector<std::int64_t>{6000}));
    h.advance(600s);  // the server answers after ten minutes
    h.tasks->release_blocking_results();
    h.pump();
    EXPECT_FALSE(h.state->checking.load());
    h.advance(1799999ms);
    EXPECT_EQ(h.transport->times_ms(kCheckEndpoint).size(), 1u);
    h.advance(1ms);
    EXPECT_EQ(h.transport->times_ms(kCheckEndpoint), (std::vector<std::int64_t>{6000, 2406000}));
}

// Two clicks while the automatic check holds the flag: neither sends a request, and the flag is
// clear once the automatic check ends.
TEST_F(UpdateCheckTest, AManualCheckDuringAnAutomaticOneSendsNoSecondRequest) {
    UpdateCheckHarness h(key.pubkey_setting());
    h.transport->route(kCheckEndpoint, ScriptedTransport::status(204));
    h.tasks->hold_blocking_results(true);
    start_periodic_update_task(h.handle());
    h.pump();
    h.advance(6s);
    start_manual_update_task(h.handle());
    start_manual_update_task(h.handle());
    h.pump();
    h.tasks->release_blocking_results();
    h.pump();
    EXPECT_EQ(h.transport->times_ms(kCheckEndpoint), (std::vector<std::int64_t>{6000}));
    EXPECT_FALSE(h.state->checking.load());
}

// The manual check starts at 0 and is held until 10 s; the automatic check due at 6 s finds the
// flag taken and ends, and the next one is counted from 6 s, giving 1806000, not from the manual
// check's end.
TEST_F(UpdateCheckTest, AnAutomaticCheckDueDuringAManualOneEndsAtOnceAndTheNextComes1800Later) {
    UpdateCheckHarness h(key.pubkey_setting());
    h.transport->route(kCheckEndpoint, ScriptedTransport::status(204));
    h.tasks->hold_blocking_results(true);
    start_periodic_update_task(h.handle());
    start_manual_update_task(h.handle());  // a click within the first 6 s
    h.pump();
    h.advance(10s);  // the automatic check fell due at 6 s while the manual one ran
    h.tasks->release_blocking_results();
    h.pump();
    // Stops holding so the check at 1806 s answers at once.
    h.tasks->hold_blocking_results(false);
    h.advance(1796s);
    EXPECT_EQ(h.transport->times_ms(kCheckEndpoint), (std::vector<std::int64_t>{0, 1806000}));
}

// ---- the application's end, on real threads ----

// A package that arrives at 16 KiB/s: 300 KiB would take 19 s.
struct SlowPackageServer {
    // 300 pieces of 1 KiB, each sent after a 62 ms pause: about 18.6 s for the whole package.
    static constexpr std::size_t kSize = 300 * 1024;
    static constexpr std::size_t kPiece = 1024;

    LoopbackServer server;
    // Bytes handed to the client so far, read by the test thread.
    std::atomic<std::size_t> sent{0};
    // Set when a write fails, or a write was refused, while the server is not closing: the client
    // dropped the transfer.
    std::atomic<bool> client_gone{false};
    // Set by the destructor so pieces still being produced stop without counting as a client drop.
    std::atomic<bool> closing{false};

    explicit SlowPackageServer(const std::string& signature) {
        // Serves a manifest for 9.9.9 whose only platform entry, keyed by the first platform key
        // of this build's target, points to the slow package on the same server.
        server.routes().Get("/updater.json", [this, signature](const httplib::Request&, httplib::Response& res) {
            nlohmann::json platforms = nlohmann::json::object();
            platforms[update_platform_keys(build_update_target()).front()] = {{"url", server.url("/slow.deb")},
                                                                             {"signature", signature}};
            res.set_content(nlohmann::json{{"version", "9.9.9"}, {"platforms", platforms}}.dump(), "application/json");
        });
        server.routes().Get("/slow.deb", [this](const httplib::Request&, httplib::Response& res) {
            // The provider is called with the offset already sent; each call pauses, then writes
            // one piece, shortened for the last piece if the size were not a multiple of the
            // piece.
            res.set_content_provider(kSize, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(62ms);
                                         const std::string piece(std::min(kPiece, kSize - offset), 'p');
                                         // Returning false ends the response; client_gone stays
                                         // false when the stop comes from the server's own
                                         // shutdown.
                                         if (closing || !sink.write(piece.data(), piece.size())) {
                                             client_gone = !closing;
                                             return false;
                                         }
                                         sent += piece.size();
                                         return true;
                                     });
        });
        server.start();
    }
    // The destructor body runs before the members are destroyed, so a provider still running sees
    // closing and stops.
    ~SlowPackageServer() { closing = true; }
};

// The program's transport, and whether its requests had ended when asked.
class WatchedTransport final : public HttpTransport {
public:
    // Forwards to the curl transport while counting requests in flight and recording the last
    // failure message, empty after a success.
    HttpResult get(const HttpRequest& request) override {
        ++running_;
        auto result = curl_.get(request);
        {
            std::lock_guard lock(mutex_);
            // Written under the mutex because the test thread reads it while requests run on other
            // threads.
            last_failure_ = result ? "" : result.error().message;
        }
        // Decremented only after the failure is recorded, so a count of zero means the last
        // request's result is already readable.
        --running_;
        return result;
    }
    int running() const { return running_; }
    std::string last_failure() const {
        std::lock_guard lock(mutex_);
        return last_failure_;
    }

private:
    CurlHttpTransport curl_;
    std::atomic<int> running_{0};
    mutable std::mutex mutex_;
    std::string last_failure_;
};

// "Quitter Orvane" while the package downloads: the transfer is cancelled and
// the application ends at once, not when the package has arrived; the check
// it ends stores nothing and leaves its flag clear. Cancelled, not left
// behind: a transfer still running at the end of the blocking work's grace is
// left to itself, and the application ends all the same.
TEST_F(UpdateCheckTest, QuittingDuringADownloadCancelsItAndEndsAtOnce) {
    // The manifest offers 9.9.9 with the fixture's package signature; the download is the slow
    // package.
    SlowPackageServer updates(signature);
    auto state = std::make_shared<PendingUpdateState>();
    auto transport = std::make_shared<WatchedTransport>();
    // The application runs with the watched transport as the updater's transport, version 1.2.3,
    // and the loopback manifest as its only endpoint.
    LoopThreadApp app({
        .configure = [transport](AppBuilder& b) {
            b.add_service<UpdateService>(std::make_shared<UpdateService>(transport));
        },
        .context = [&](ShellContext& context) {
            context.package_info.version = parse_semver("1.2.3").value();
            context.settings.updater = UpdaterSettings{{updates.server.url("/updater.json")}, key.pubkey_setting()};
        },
    });
    ASSERT_TRUE(app.started()) << app.build_error();
    app.handle().manage(state);
    start_manual_update_task(app.handle());
    // Waits up to 20 s until 16 KiB, about a second of transfer, has been sent, so the quit lands
    // mid-download.
    for (int i = 0; i < 2000 && updates.sent < 16 * 1024; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(updates.sent, 16u * 1024) << "the download did not start";
    // The flag is set, so the quit ends a check that is still running.
    ASSERT_TRUE(state->checking.load());

    // The whole download would take about 18.6 s; the application must end within 2 s with exit
    // code 0.
    app.handle().exit(0);
    EXPECT_EQ(app.wait_for_end(2s), 0) << "the quit waited for the download";
    // The runtime's shutdown, within the application's end, waited for the
    // work that ended within the grace and left only what still ran.
    EXPECT_EQ(transport->running(), 0) << "the transfer was left running at the grace";
    // The transfer ended through cancellation, not by finishing or by another error.
    EXPECT_EQ(transport->last_failure(), kHttpCancelledMessage);
    // Waits up to 2 s for the server to see the client drop the transfer.
    for (int i = 0; i < 1000 && !updates.client_gone; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(updates.client_gone) << "the transfer was left running";
    // The server sent less than the whole package.
    EXPECT_LT(updates.sent, SlowPackageServer::kSize);
    // The cancelled check cleared its flag and stored nothing.
    EXPECT_FALSE(state->checking.load());
    std::lock_guard lock(state->pending_mutex);
    EXPECT_FALSE(state->pending);
}

}  // namespace
}  // namespace orvane::testing
