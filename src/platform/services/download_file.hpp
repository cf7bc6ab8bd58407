#pragma once

// Saving a download without ever touching a file that was there before: the
// data goes to a temporary file of our own, created exclusively, and reaches
// its final name only by a rename that never replaces an existing file.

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

struct DownloadFile {
    std::string dir;
    std::string name;       // the name the handler chose
    std::string temporary;  // full path of our own temporary file
    std::size_t name_max = kDefaultNameMax;  // the folder's file-name limit
};

// Creates the temporary file for a download whose chosen destination is
// `destination` (a folder and a file name). Fails when the folder is missing
// or the name is not a plain file name.
Result<DownloadFile> create_download_file(const std::string& destination);

// Moves the finished temporary file to the first candidate name (see
// numbered_file_name) that no entry of the folder has; returns the final
// path. Never replaces an existing entry.
Result<std::string> commit_download_file(const DownloadFile& file);

// Removes the temporary file (and only it).
void discard_download_file(const DownloadFile& file);

}  // namespace orvane
