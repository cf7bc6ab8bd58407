// The installation command on the test backend, with the update component's
// install operation replaced by a fake installer.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/app_shell.hpp"
#include "platform/testing/grant_everything.hpp"
#include "platform/testing/loop_thread_app.hpp"
#include "platform/testing/test_backend.hpp"
#include "shell/app_commands.hpp"
#include "updater/install/install_pending_update.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "updater/update_service.hpp"

namespace orvane::testing {
namespace {

using Log = std::vector<std::string>;

// Replaces the update component's install operation. It logs each call, keeps the address of the
// package it was given, and returns what behaviour returns, or success when behaviour is empty.
class FakeInstaller : public UpdateService {
public:
    explicit FakeInstaller(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    Status setup(AppHandle&) override { return ok(); }
    Status install(const UpdateDescriptor& update, std::span<const std::uint8_t> package) const override {
        log_->push_back("install " + update.version);
        // Only the address is kept, so tests can tell whether the installer got the record's own
        // buffer or a copy.
        seen_package.push_back(package.data());
        return behaviour ? behaviour() : ok();
    }
    // Set by each test; it runs inside install() and may call back into the app, store records,
    // fail or throw.
    std::function<Status()> behaviour;
    // Mutable because install() is const.
    mutable std::vector<const std::uint8_t*> seen_package;

private:
    std::shared_ptr<Log> log_;
};

// Stands for the shell's clean-up that runs before the process is replaced.
class ExitHookProbe : public Service {
public:
    explicit ExitHookProbe(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    Status setup(AppHandle&) override { return ok(); }
    // Logs into the log the installer shares, so a test sees whether the clean-up ran and whether
    // it came after the install.
    void on_exit(AppHandle&) override { log_->push_back("exit hooks"); }

private:
    std::shared_ptr<Log> log_;
};

// One app per test: the test backend, the probe, the fake installer registered as UpdateService,
// the app commands, and optionally a PendingUpdateState the test reaches directly.
struct InstallApp {
    std::shared_ptr<TestBackend> backend;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>(log);
    std::shared_ptr<PendingUpdateState> state = std::make_shared<PendingUpdateState>();
    std::optional<App> app;

    // With `real_threads`, the real task runtime and a loop that runs on a
    // thread of its own once a LoopThread runs it.
    explicit InstallApp(bool with_state = true, bool real_threads = false)
        : backend(real_threads ? threaded_loop_backend() : std::make_shared<TestBackend>()) {
        // real_threads picks the real task runtime. Otherwise the manual runtime is used, which
        // these tests drive with backend->pump().
        AppBuilder builder(backend, real_threads ? TaskRuntime::create() : TaskRuntime::create_manual());
        builder.add_service<ExitHookProbe>(std::make_shared<ExitHookProbe>(log));
        builder.add_service<UpdateService>(installer);
        builder.add_page_commands(&add_app_commands);
        ShellContext context;
        context.identifier = "com.example.install-test";
        // Every grant is given, so only the command's own guards decide.
        context.grants = std::make_shared<GrantEverything>();
        app.emplace(std::move(*builder.build(std::move(context))));
        // Both windows load the pill page, so the caller guard can tell them apart only by label.
        for (const char* label : {"main", "update-pill"}) {
            (void)handle().build_window(ShellWindowSpec(label, PageAddress::app("update-pill.html")));
        }
        // Without this no PendingUpdateState is managed, which is the "no state" case.
        if (with_state) handle().manage(state);
        // Clears what building logged, so pill_hidden() reports only a "hide" sent by the command.
        backend->window("update-pill")->log.clear();
    }
    AppHandle handle() const { return app->handle(); }

    // A call from `label`'s page; the answer, or nullopt while unanswered.
    std::optional<Result<Json>> call(const std::string& label = "update-pill") {
        // Sends install_pending_update from the given window with an empty JSON object and the
        // pill page's origin.
        return backend->invoke(label, "install_pending_update", "{}", "shell://localhost/update-pill.html", true);
    }
    // Stores the record under the state's mutex, replacing whatever was pending.
    void hold(PendingUpdate record) {
        std::lock_guard lock(state->pending_mutex);
        state->pending = std::move(record);
    }
    bool pill_hidden() const {
        const auto& l = backend->window("update-pill")->log;
        return std::find(l.begin(), l.end(), "hide") != l.end();
    }
};

UpdateDescriptor descriptor(std::string version) {
    UpdateDescriptor d;
    d.version = std::move(version);
    // The signature text is derived from the version, so a restored record can be matched to its
    // own descriptor.
    d.signature = "signature of " + d.version;
    return d;
}

PendingUpdate full_record(bool dismissed = true) {
    // 4096 bytes of 0x5a. dismissed defaults to true, so the cases can see a restore clear it.
    return PendingUpdate{"1.2.4", "Corrections", descriptor("1.2.4"), std::vector<std::uint8_t>(4096, 0x5a), dismissed};
}

TEST(InstallPendingUpdate, AnswersAndLeavesThePendingUpdateAsEachOutcomeRequires) {
    // What the pending slot must hold afterwards: the record untouched, nothing, the original
    // record put back, or no state registered at all.
    enum class Pending { untouched, empty, restored, none_registered };
    struct Case {
        std::string name;
        std::string caller = "update-pill";
        bool with_state = true;
        std::optional<PendingUpdate> record;
        // What the fake installer does; it may use the app (e.g. a check storing a record meanwhile).
        std::function<Status(InstallApp&)> installer;
        std::optional<Result<Json>> answer;  // nullopt: no answer at all
        Pending pending;
        bool pill_hidden = false;
        Log log;  // installs and exit hooks, in order
        int restarts = 0;
    };
    const std::string kGuard{kUpdatePillCallerError};
    auto error = [](std::string_view text) { return std::optional<Result<Json>>(std::unexpected(Error{std::string(text)})); };
    auto null = std::optional<Result<Json>>(Json(nullptr));
    // Records missing their package bytes or their descriptor; the command drops them, answers
    // null and hides the pill.
    auto no_bytes = full_record();
    no_bytes.bytes.reset();
    auto no_update = full_record();
    no_update.update.reset();

    const Log none;
    const std::vector<Case> cases = {
        {"the guard refuses any other window", "main", true, full_record(), nullptr, error(kGuard),
         Pending::untouched, false, none, 0},
        {"no state", "update-pill", false, std::nullopt, nullptr, error(kUpdateStateMissingError),
         Pending::none_registered, false, none, 0},
        {"no record", "update-pill", true, std::nullopt, nullptr, error(kNoUpdateReadyError), Pending::empty, false,
         none, 0},
        {"a record without its package is dropped", "update-pill", true, no_bytes, nullptr, null, Pending::empty, true,
         none, 0},
        {"a record without its description is dropped", "update-pill", true, no_update, nullptr, null, Pending::empty,
         true, none, 0},
        {"the installer fails", "update-pill", true, full_record(),
         [](InstallApp&) -> Status { return fail("L’installation a échoué (code 1)."); },
         error("L’installation a échoué (code 1)."), Pending::restored, false, {"install 1.2.4"}, 0},
        {"the installer fails after a check stored a newer record", "update-pill", true, full_record(),
         [](InstallApp& a) -> Status {
             a.hold(PendingUpdate{"1.2.5", "", descriptor("1.2.5"), std::vector<std::uint8_t>{1}, true});
             return fail("refusé");
         },
         error("refusé"), Pending::restored, false, {"install 1.2.4"}, 0},
        {"the blocking task throws", "update-pill", true, full_record(),
         [](InstallApp&) -> Status { throw std::runtime_error("installer crashed"); }, error("installer crashed"),
         Pending::restored, false, {"install 1.2.4"}, 0},
        {"success restarts, after the clean-up, and answers nothing", "update-pill", true, full_record(),
         [](InstallApp&) { return ok(); }, std::nullopt, Pending::empty, false, {"install 1.2.4", "exit hooks"}, 1},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallApp a(c.with_state);
        const std::uint8_t* buffer = nullptr;
        if (c.record) {
            a.hold(*c.record);
            // Remembers the buffer address, so the checks below can show that neither the
            // installer nor a restore copied it.
            if (a.state->pending->bytes) buffer = a.state->pending->bytes->data();
        }
        // Captures the app by reference. Cases without an installer never reach install, as their
        // empty logs require.
        a.installer->behaviour = [&a, f = c.installer] { return f(a); };

        auto answer = a.call(c.caller);
        // Runs the queued work. In the success case no answer arrives, because the backend
        // restarts instead.
        a.backend->pump();

        ASSERT_EQ(answer.has_value(), c.answer.has_value());
        if (answer) {
            // Compares success against failure first, printing the error text when a failure was
            // not expected.
            ASSERT_EQ(answer->has_value(), (*c.answer).has_value()) << (answer->has_value() ? "" : answer->error().message);
            if (answer->has_value()) {
                EXPECT_EQ(**answer, **c.answer);
            } else {
                EXPECT_EQ(answer->error().message, c.answer->error().message);
            }
        }
        EXPECT_EQ(*a.log, c.log);
        EXPECT_EQ(a.backend->restarts, c.restarts);
        EXPECT_EQ(a.pill_hidden(), c.pill_hidden);

        // Reads the slot under its mutex, while the command may have written it.
        std::lock_guard lock(a.state->pending_mutex);
        switch (c.pending) {
            case Pending::none_registered:
                // state<PendingUpdateState>() yields nothing when no state was managed.
                EXPECT_FALSE(a.handle().state<PendingUpdateState>());
                break;
            case Pending::empty:
                EXPECT_FALSE(a.state->pending);
                break;
            case Pending::untouched:
                // The refused call must leave the record alone: still dismissed, still the same
                // buffer.
                ASSERT_TRUE(a.state->pending);
                EXPECT_TRUE(a.state->pending->dismissed);
                EXPECT_EQ(a.state->pending->bytes->data(), buffer);
                break;
            case Pending::restored:
                // The same texts, the same description and the very same buffer, not dismissed.
                ASSERT_TRUE(a.state->pending);
                EXPECT_EQ(a.state->pending->version, "1.2.4");
                EXPECT_EQ(a.state->pending->notes, "Corrections");
                // A restored record is no longer dismissed. The original record comes back even
                // where a newer 1.2.5 record was stored during the install.
                EXPECT_FALSE(a.state->pending->dismissed);
                ASSERT_TRUE(a.state->pending->update);
                EXPECT_EQ(a.state->pending->update->signature, "signature of 1.2.4");
                ASSERT_TRUE(a.state->pending->bytes);
                EXPECT_EQ(a.state->pending->bytes->data(), buffer);
                EXPECT_EQ(a.state->pending->bytes->size(), 4096u);
                break;
        }
        // The installer saw the record's own buffer, not a copy.
        EXPECT_EQ(a.installer->seen_package.size(), c.log.empty() ? 0u : 1u);
        if (!a.installer->seen_package.empty()) {
            EXPECT_EQ(a.installer->seen_package.front(), buffer);
        }
    }
}

TEST(InstallPendingUpdate, AfterAFailureTheNextCallInstallsTheSameBuffer) {
    InstallApp a;
    a.hold(full_record());
    const auto* buffer = a.state->pending->bytes->data();
    int attempts = 0;
    // Fails on the first attempt only.
    a.installer->behaviour = [&] { return ++attempts == 1 ? Status(fail("non")) : ok(); };

    auto first = a.call();
    // The failure answer is in hand without a pump. The second call succeeds, so it gets no answer
    // and the backend counts one restart.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->error().message, "non");
    auto second = a.call();
    a.backend->pump();
    EXPECT_FALSE(second);
    // Both attempts saw the same buffer, so the failed attempt handed it back intact.
    EXPECT_EQ(a.installer->seen_package, (std::vector<const std::uint8_t*>{buffer, buffer}));
    EXPECT_EQ(a.backend->restarts, 1);
}

TEST(InstallPendingUpdate, ASecondCallWhileOneInstallsIsRefusedAndLeavesItAlone) {
    struct Case {
        const char* name;
        bool check_stores_meanwhile;
        std::string_view answer;
    };
    const Case cases[] = {
        {"nothing stored meanwhile", false, kNoUpdateReadyError},
        {"a check stored a newer update", true, kInstallRunningError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallApp a;
        a.hold(full_record());
        std::optional<Result<Json>> second;
        // Starts the second command from inside the first install, while that install is still
        // running.
        a.installer->behaviour = [&] {
            if (c.check_stores_meanwhile)
                a.hold(PendingUpdate{"1.2.5", "", descriptor("1.2.5"), std::vector<std::uint8_t>{7}, false});
            CommandReply reply("install_pending_update", [&second](Result<std::string> r) {
                // Turns the string reply into Json, or keeps the error, and stores it in second.
                second = r ? Result<Json>(Json::parse(*r)) : Result<Json>(std::unexpected(r.error()));
            });
            CommandInvocation inv("install_pending_update", Json::object(),
                                  CommandCaller{"update-pill", "update-pill", true, "shell://localhost/update-pill.html"},
                                  reply, a.handle().core());
            // Runs the command directly on the app's core, with the pill as caller.
            install_pending_update(inv);
            return fail("échec");
        };
        auto first = a.call();
        a.backend->pump();
        ASSERT_TRUE(second);
        ASSERT_FALSE(second->has_value());
        EXPECT_EQ(second->error().message, c.answer);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->error().message, "échec");
        EXPECT_EQ(*a.log, (Log{"install 1.2.4"}));
        // The first call's update is back, in place of any newer one.
        ASSERT_TRUE(a.state->pending);
        EXPECT_EQ(a.state->pending->version, "1.2.4");
        // Once the first call has finished, the installing flag is clear again.
        EXPECT_FALSE(a.state->installing.load());
    }
}

TEST(InstallPendingUpdate, ThePillSeesNothingPendingWhileTheInstallationRunsAndTheRecordAgainAfterAFailure) {
    InstallApp a;
    a.hold(full_record());
    auto ask = [&a] {
        return a.backend->invoke("update-pill", "get_pending_update", "{}", "shell://localhost/update-pill.html", true);
    };
    std::optional<Result<Json>> during;
    a.installer->behaviour = [&] {
        // Asked from inside the installer, while the record is out of the slot.
        during = ask();
        return fail("échec");
    };
    (void)a.call();
    a.backend->pump();
    ASSERT_TRUE(during);
    ASSERT_TRUE(*during);
    EXPECT_EQ(**during, Json(nullptr));
    auto after = ask();
    ASSERT_TRUE(after);
    ASSERT_TRUE(*after);
    // After the failure the record is back, and the pill receives only its version and notes.
    EXPECT_EQ(**after, Json::parse(R"({"version":"1.2.4","notes":"Corrections"})"));
}

// On real threads: the installation on the blocking pool, the command's task
// on a worker, the installed program's answer on the blocking pool, the
// restart on the loop. The installed program cannot run (it does not answer,
// or the installer moved it away): the program goes on as it was, the page is
// told, as for a failed installation, and the update stays pending for
// another try.
TEST(InstallPendingUpdate, WhenTheInstalledProgramCannotRunTheProgramGoesOnAndTheUpdateStaysPending) {
    // restart_failure makes the restart itself fail with the given text. restart_probe stands for
    // the installed program's reply and fails with status 127 when the program does not answer.
    struct Case {
        const char* name;
        bool answers;
        std::optional<std::string> cannot_start;
    } cases[] = {
        {"it does not answer", false, std::nullopt},
        {"it is gone", true, "the installed program /usr/bin/orvane-desktop cannot be started: No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallApp a(true, true);
        a.hold(full_record());
        const auto* buffer = a.state->pending->bytes->data();
        a.backend->restart_failure = c.cannot_start;
        const bool answers = c.answers;
        a.backend->restart_probe = [answers](std::stop_token) -> Status {
            return answers ? ok() : Status(fail("the installed program /usr/bin/orvane-desktop cannot be started: "
                                                "it ended with status 127"));
        };
        // Runs the app's loop on its own thread until stop().
        LoopThread loop(*a.app);
        auto call = [&]() -> std::optional<Result<std::string>> {
            // Shared, so the promise outlives call() if the answer comes after the 10-second wait
            // has given up.
            auto answer = std::make_shared<std::promise<Result<std::string>>>();
            auto future = answer->get_future();
            auto pill = a.backend->window("update-pill");
            // The command is sent from the loop's thread, as a page's command would arrive.
            EXPECT_TRUE(a.handle().run_on_main_thread([pill, answer] {
                pill->sink.command("install_pending_update", "{}",
                                   CommandCaller{"update-pill", "update-pill", true, "shell://localhost/update-pill.html"},
                                   [answer](Result<std::string> r) { answer->set_value(std::move(r)); });
            }));
            // No answer within 10 seconds becomes nullopt, so the test fails instead of hanging.
            if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
            return future.get();
        };

        auto first = call();
        ASSERT_TRUE(first) << "no answer";
        ASSERT_FALSE(first->has_value());
        EXPECT_EQ(first->error().message, kRestartFailedError);
        EXPECT_EQ(*a.log, (Log{"install 1.2.4"})) << "no clean-up ran";
        // The program was probed once, and the log has no exit hooks, so nothing was cleaned up
        // before the failure.
        EXPECT_EQ(a.backend->restart_probes, 1);
        // The update is pending again, the same package, and a second press
        // installs it again.
        {
            std::lock_guard lock(a.state->pending_mutex);
            ASSERT_TRUE(a.state->pending);
            EXPECT_EQ(a.state->pending->version, "1.2.4");
            ASSERT_TRUE(a.state->pending->bytes);
            EXPECT_EQ(a.state->pending->bytes->data(), buffer);
        }
        auto second = call();
        ASSERT_TRUE(second) << "no answer";
        ASSERT_FALSE(second->has_value());
        EXPECT_EQ(second->error().message, kRestartFailedError);
        EXPECT_EQ(*a.log, (Log{"install 1.2.4", "install 1.2.4"}));
        EXPECT_EQ(a.installer->seen_package, (std::vector<const std::uint8_t*>{buffer, buffer}));
        std::promise<void> ran;
        // A task posted now must still run, which shows the loop did not end.
        ASSERT_TRUE(a.handle().run_on_main_thread([&ran] { ran.set_value(); })) << "the loop has ended";
        EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        int restarts = -1;
        // restarts is read on the loop's thread, where the restart would run.
        ASSERT_TRUE(a.handle().run_on_main_thread([&] { restarts = a.backend->restarts; }));
        loop.stop();
        // Zero restarts: both failed restarts left the program running.
        EXPECT_EQ(restarts, 0);
    }
}

TEST(InstallUpdateBlocking, GivesBackTheInputsWithTheErrorTextOnFailureAndLeavesThemOnSuccess) {
    auto update = descriptor("2.0.0");
    std::vector<std::uint8_t> bytes(100, 1);
    const auto* buffer = bytes.data();
    // On failure the result carries the installer's exact message, trailing newline included, and
    // hands back the same descriptor and the very same buffer.
    auto failure = install_update_blocking([](auto&&, auto) -> Status { return fail("texte exact\n"); },
                                           std::move(update), std::move(bytes));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "texte exact\n");
    EXPECT_EQ(failure->update.version, "2.0.0");
    EXPECT_EQ(failure->bytes.data(), buffer);

    auto again = descriptor("2.0.0");
    std::vector<std::uint8_t> more(100, 1);
    const auto* kept = more.data();
    // On success nothing is returned, and std::move only casts here: both arguments still hold
    // their contents afterwards, as the next checks show.
    EXPECT_FALSE(install_update_blocking([](auto&&, auto) { return ok(); }, std::move(again), std::move(more)));
    // Kept by the caller until the installed program runs.
    EXPECT_EQ(more.data(), kept);
    EXPECT_EQ(again.version, "2.0.0");
}

}  // namespace
}  // namespace orvane::testing
