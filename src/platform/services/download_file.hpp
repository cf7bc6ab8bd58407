#pragma once

// Saving a download without ever touching a file that was there before: the
// data goes to a temporary file of our own, created exclusively, and reaches
// its final name only by a rename that never replaces an existing entry.
// Everything after the start goes through the folder as opened then: should
// its path lead elsewhere later (the folder moved, a link put in its place),
// nothing is written, renamed or removed there.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane {

// The longest file name most Linux file systems take, in bytes.
inline constexpr std::size_t kDefaultNameMax = 255;

// The candidate names for `name` in order: `name` for n = 0, then
// "stem (n).ext" (the extension is what follows the last dot, unless the name
// starts there). A candidate longer than `name_max` bytes loses the end of its
// stem, cut between characters, and keeps its extension and number; should
// the extension leave no room, the whole name is cut instead.
std::string numbered_file_name(std::string_view name, unsigned n, std::size_t name_max = kDefaultNameMax);

class DownloadFile {
public:
    DownloadFile() = default;
    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&& other) noexcept;
    ~DownloadFile();

    std::string dir;
    std::string name;            // the name the handler chose
    std::string temporary;       // full path of our own temporary file, for the writer
    std::string temporary_name;  // its name in the folder
    std::string companion_name;  // the writer's own temporary file's name, if it has one
    std::size_t name_max = kDefaultNameMax;  // the folder's file-name limit
    int dir_fd = -1;                         // the folder, opened at the start
};

// Creates the temporary file for a download whose chosen destination is
// `destination` (a folder and a file name). Fails when the folder is missing
// or the name is not a plain file name. A writer that first writes
// `<temporary><companion_suffix>` and then renames it gets a name for which
// that one is free too, so that removing it never removes a file of the user.
Result<DownloadFile> create_download_file(const std::string& destination, std::string_view companion_suffix = {});

// Moves the finished temporary file to the first candidate name (see
// numbered_file_name) that no entry of the folder has; returns the final
// path. Never replaces an existing entry.
Result<std::string> commit_download_file(const DownloadFile& file);

// Removes the temporary file and the writer's own (and only them).
void discard_download_file(const DownloadFile& file);

}  // namespace orvane
