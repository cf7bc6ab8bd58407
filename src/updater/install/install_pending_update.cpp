#include "updater/install/install_pending_update.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/app_shell.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "updater/pill/update_pill_window.hpp"
#include "updater/update_service.hpp"

namespace orvane {
namespace {

// What the blocking task works on. Shared with the command's task, so that
// the update is still there to put back when the blocking task fails.
struct InstallPayload {
    UpdateDescriptor update;
    std::vector<std::uint8_t> bytes;
};

InstallOperation install_operation(const AppHandle& app) {
    return [service = app.service<UpdateService>()](const UpdateDescriptor& update,
                                                     std::span<const std::uint8_t> package) -> Status {
        if (!service) return fail("Le composant de mise à jour est indisponible.");
        return service->install(update, package);
    };
}

// Puts the taken record back, not dismissed, in place of whatever a check
// stored meanwhile.
void restore_pending_update(PendingUpdateState& state, std::string version, std::string notes, UpdateDescriptor update,
                            std::vector<std::uint8_t> bytes) {
    std::optional<PendingUpdate> replaced;  // released after the lock
    std::lock_guard lock(state.pending_mutex);
    replaced = std::exchange(state.pending,
                             PendingUpdate{std::move(version), std::move(notes), std::move(update), std::move(bytes), false});
}

// The installation succeeded: once the installed program has answered, the
// shell's clean-up runs and the program is replaced by it. The call stays
// unanswered; it is held until the process is replaced. When the installed
// program cannot run, the program goes on, the update stays pending for
// another try and the page is told, as for a failed installation.
void restart_into_installed(const AppHandle& app, std::shared_ptr<PendingUpdateState> state,
                            CommandInvocation invocation, std::string version, std::string notes,
                            std::shared_ptr<InstallPayload> payload) {
    app.restart([state, invocation, version, notes, payload](Status st) {
        // Only a backend that cannot replace the process comes back with OK.
        if (st) return invocation.reply().abandon();
        restore_pending_update(*state, version, notes, std::move(payload->update), std::move(payload->bytes));
        state->installing.store(false);
        invocation.reject(std::string(kRestartFailedError));
    });
}

Task<void> install_task(CommandInvocation invocation) {
    auto window = invocation.window();
    if (!window) co_return invocation.reject(window.error().message);
    const AppHandle app = invocation.app();
    if (auto st = require_update_pill_caller(*window); !st) co_return invocation.reject(st.error().message);

    auto state = app.state<PendingUpdateState>();
    if (!state) co_return invocation.reject(std::string(kUpdateStateMissingError));
    if (state->installing.exchange(true)) {
        // The running installation took the record out. Only a record that a
        // check stored meanwhile is refused with a text of its own: two package
        // installations at once would fight over the system's package lock.
        bool stored_meanwhile;
        {
            std::lock_guard lock(state->pending_mutex);
            stored_meanwhile = state->pending.has_value();
        }
        co_return invocation.reject(std::string(stored_meanwhile ? kInstallRunningError : kNoUpdateReadyError));
    }
    // Cleared on every way out but the restart.
    struct Installing {
        std::shared_ptr<PendingUpdateState> state;
        bool keep = false;
        ~Installing() {
            if (!keep) state->installing.store(false);
        }
    } installing{state};

    std::optional<PendingUpdate> taken;
    {
        std::lock_guard lock(state->pending_mutex);
        taken = std::exchange(state->pending, std::nullopt);
    }
    if (!taken) co_return invocation.reject(std::string(kNoUpdateReadyError));
    if (!taken->update || !taken->bytes) {
        taken.reset();
        hide_update_pill(app);
        co_return invocation.resolve(nullptr);
    }

    std::string version = std::move(taken->version);
    std::string notes = std::move(taken->notes);
    auto payload = std::make_shared<InstallPayload>(InstallPayload{std::move(*taken->update), std::move(*taken->bytes)});
    taken.reset();

    // Named, not a temporary of the co_await expression: GCC 12 mishandles the
    // lifetime of such temporaries across the suspension.
    InstallOperation install = install_operation(app);
    std::function<std::optional<InstallFailure>()> work = [install, payload]() {
        return install_update_blocking(install, std::move(payload->update), std::move(payload->bytes));
    };
    auto result = co_await app.tasks().run_blocking<std::optional<InstallFailure>>(std::move(work));

    if (result && !result->has_value()) {
        installing.keep = true;
        restart_into_installed(app, state, std::move(invocation), std::move(version), std::move(notes), payload);
        co_return;
    }
    if (result) {
        InstallFailure& failure = **result;
        restore_pending_update(*state, std::move(version), std::move(notes), std::move(failure.update),
                               std::move(failure.bytes));
        co_return invocation.reject(std::move(failure.message));
    }
    // The blocking task itself failed; the update it was given is still here.
    restore_pending_update(*state, std::move(version), std::move(notes), std::move(payload->update),
                           std::move(payload->bytes));
    invocation.reject(std::move(result.error().message));
}

}  // namespace

std::optional<InstallFailure> install_update_blocking(const InstallOperation& install, UpdateDescriptor&& update,
                                                      std::vector<std::uint8_t>&& bytes) {
    Status installed = install(update, bytes);
    if (installed) return std::nullopt;
    std::string message = std::move(installed.error().message);
    return InstallFailure{std::move(message), std::move(update), std::move(bytes)};
}

void install_pending_update(CommandInvocation invocation) {
    auto app = invocation.app();
    app.tasks().spawn(install_task(std::move(invocation)));
}

}  // namespace orvane
