#pragma once

// One update check: single-flight through `checking`, then the check, the
// download and verification of a newer version, the store into the pending
// update, and what the user is told.

#include "platform/app_shell.hpp"
#include "updater/checks/update_check_outcome.hpp"

namespace orvane {

// Never fails: every failure becomes the failed outcome. Ends at once, with
// no effect, when the state is not registered or another check runs.
Task<void> run_update_check(AppHandle app, bool user_initiated);

// The work between taking and clearing `checking`. Touches neither the flag
// nor the tray item. check() and download() run on the blocking pool.
Task<UpdateCheckOutcome> check_and_download_update(AppHandle app);

}  // namespace orvane
