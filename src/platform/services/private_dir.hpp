#pragma once

// The folders that hold a run's private files: the single-instance socket,
// the tray's image, the web processes' navigation gate and the update package.
// They live where only the user can enter, never in a folder that other users
// share (such as /tmp), where another user could make them first or move
// them away.

#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/error.hpp"

namespace orvane {

// The folder for the run's private files: <XDG_RUNTIME_DIR>/<identifier> when
// XDG_RUNTIME_DIR names a folder that the effective user owns and only that
// user may enter (mode 0700), else <cache>/<identifier>/run in the user's
// cache folder ($XDG_CACHE_HOME, else <HOME>/.cache). The arguments are the
// environment's values (each may be null). Only chooses the path.
Result<std::string> private_runtime_dir_path(const char* xdg_runtime_dir, const char* xdg_cache_home, const char* home,
                                             std::string_view identifier);

// The folder above for this process's environment, made if needed (with the
// cache folders that lead to it) and checked with ensure_private_dir.
Result<std::string> private_runtime_dir(std::string_view identifier);

// True when no other user can remove, rename or add entries in the folder
// `path`: it is owned by us or by root, and either only its owner may write
// in it or it is sticky.
bool folder_guards_its_entries(const std::string& path);

// What an entry of ours is renamed with when it stands where the program
// needs another kind of file (a folder where a socket goes, a file where a
// folder goes): kept, never removed.
inline constexpr std::string_view kSetAsideSuffix = ".stale";

// Creates `path` (its parent must exist) as a folder that only we can enter,
// or checks that the one already there is such a folder: a real folder, not a
// link, owned by the effective user, with mode 0700, in a parent folder that
// keeps it from other users. When the parent is ours, an entry of ours there
// is repaired rather than refused: a folder gets mode 0700, anything else is
// set aside (kSetAsideSuffix) and the folder made. An entry of another user
// is never touched. The error names the folder, what is wrong with it and
// what to do.
Status ensure_private_dir(const std::string& path);

// A run's own folder inside the private folder `parent`:
// <prefix><pid>-<start time>-<n> with this process's id and start time
// (/proc/<pid>/stat) and the first free number, mode 0700. Together they tell a live run's folder from
// one that a run which has ended left behind, even once its pid is reused.
Result<std::string> make_run_folder(const std::string& parent, std::string_view prefix);

// Removes the folders <prefix><pid>-* in `parent` that runs which have ended
// left behind (killed, or replaced by an exec): those whose pid runs no more
// or now names a process started at another time, or is this process's own
// (a run before an exec; call this before the run makes its own folder). A
// folder named by a pid alone (an older version's) goes once that pid runs
// no more. `in_use`, when given, keeps a folder that something still reads
// although its run has ended.
void remove_stale_run_folders(const std::string& parent, std::string_view prefix,
                              const std::function<bool(const std::string& folder)>& in_use = {});

// True while a process with this id exists (of any user).
bool process_is_running(pid_t pid);

}  // namespace orvane
