#include "updater/checks/run_update_check.hpp"

#include <new>
#include <optional>
#include <utility>

#include "updater/checks/update_status_feedback.hpp"
#include "updater/component/update_client.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "updater/update_service.hpp"

// GCC 12 pairs Asio's aligned coroutine-frame allocation with the wrong
// deallocation when it inlines both into one frame; the pair is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvane {
namespace {

// Clears `checking` however the run leaves it, also when its task is
// destroyed half way at shutdown. A stuck flag would stop every later check.
struct CheckingFlag {
    std::shared_ptr<PendingUpdateState> state;
    ~CheckingFlag() { release(); }
    void release() {
        if (state) state->checking.store(false, std::memory_order_release);
        state.reset();
    }
};

}  // namespace

Task<UpdateCheckOutcome> check_and_download_update(AppHandle app) {
    auto service = app.service<UpdateService>();
    if (!service) co_return UpdateCheckFailed{"the update component is not registered"};
    auto built = service->build_client(app);
    if (!built) co_return UpdateCheckFailed{std::move(built.error().message)};
    // Shared with the blocking pool's closures, which must be copyable.
    auto client = std::make_shared<const UpdateClient>(std::move(*built));
    // The application's end cancels the transfers.
    const std::stop_token cancel = app.tasks().stop_token();

    // GCC 12 destroys temporaries of a co_await expression twice: every
    // awaitable here is made as a named value first.
    auto check_task = app.tasks().run_blocking<Result<std::optional<UpdateDescriptor>>>(
        [client, cancel] { return client->check(cancel); });
    auto checked = co_await std::move(check_task);
    if (!checked) co_return UpdateCheckFailed{std::move(checked.error().message)};
    if (!*checked) co_return UpdateCheckFailed{std::move(checked->error().message)};
    if (!**checked) co_return UpdateUpToDate{};
    auto update = std::make_shared<UpdateDescriptor>(std::move(***checked));

    std::string version = update->version;
    // The same version already waits: no download, the record stays as it is.
    if (auto held = snapshot_pending_update(app); held && held->version == version) {
        co_return UpdateReady{std::move(version)};
    }
    std::string notes = update->notes.value_or(std::string());

    auto download_task = app.tasks().run_blocking<Result<std::vector<std::uint8_t>>>(
        [client, update, cancel] { return client->download(*update, cancel); });
    auto downloaded = co_await std::move(download_task);
    if (!downloaded) co_return UpdateCheckFailed{std::move(downloaded.error().message)};
    if (!*downloaded) co_return UpdateCheckFailed{std::move(downloaded->error().message)};

    if (auto state = app.state<PendingUpdateState>()) {
        // Assembled before the lock, so the lock only swaps records.
        PendingUpdate record{version, std::move(notes), std::move(*update), std::move(**downloaded), false};
        std::lock_guard lock(state->pending_mutex);
        state->pending.reset();
        state->pending = std::move(record);
    }
    co_return UpdateReady{std::move(version)};
}

Task<void> run_update_check(AppHandle app, bool user_initiated) {
    auto state = app.state<PendingUpdateState>();
    if (!state) co_return;
    if (state->checking.exchange(true, std::memory_order_seq_cst)) co_return;
    CheckingFlag flag{state};

    update_check_started(app, *state, user_initiated);

    std::optional<UpdateCheckOutcome> outcome;
    try {
        auto work = check_and_download_update(app);
        outcome.emplace(co_await std::move(work));
    } catch (const std::bad_alloc&) {
        outcome.emplace(UpdateCheckFailed{"out of memory"});
    } catch (...) {
        outcome.emplace(UpdateCheckFailed{"internal error"});
    }

    flag.release();
    state.reset();
    update_check_finished(app, std::move(*outcome), user_initiated);
}

}  // namespace orvane
