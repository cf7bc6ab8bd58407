#include "updater/checks/update_check_tasks.hpp"

#include "updater/checks/run_update_check.hpp"

namespace orvane {

Task<void> periodic_update_task(AppHandle app) {
    // Awaitables are named values first: GCC 12 destroys temporaries of a
    // co_await expression twice.
    auto first_delay = app.tasks().sleep(kFirstUpdateCheckDelay);
    co_await std::move(first_delay);
    // No jitter and no back-off: a failed check waits its full period, and a
    // late wake (after a suspend) leads to one check only.
    while (true) {
        auto check = run_update_check(app, false);
        co_await std::move(check);
        auto period = app.tasks().sleep(kUpdateCheckPeriod);
        co_await std::move(period);
    }
}

Task<void> manual_update_task(AppHandle app, bool user_initiated) {
    auto check = run_update_check(app, user_initiated);
    co_await std::move(check);
}

void start_periodic_update_task(const AppHandle& app) {
    app.tasks().spawn(periodic_update_task(app), "periodic_update_task");
}

void start_manual_update_task(const AppHandle& app) {
    app.tasks().spawn(manual_update_task(app, true), "manual_update_task");
}

}  // namespace orvane
