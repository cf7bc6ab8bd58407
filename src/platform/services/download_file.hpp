#pragma once

// Saving a download without ever touching a file that was there before: the
// data goes to a temporary file of our own, created exclusively, and reaches
// its final name only by a rename that never replaces an existing file.

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane {

// `name` when no entry of `dir` has it, else "stem (1).ext", "stem (2).ext"...
// (the extension is what follows the last dot, unless the name starts there).
std::string free_file_name(const std::string& dir, std::string_view name);

// The candidate names for `name` in order: `name`, then `stem (n).ext`.
std::string numbered_file_name(std::string_view name, unsigned n);

struct DownloadFile {
    std::string dir;
    std::string name;       // the name the handler chose
    std::string temporary;  // full path of our own temporary file
};

// Creates the temporary file for a download whose chosen destination is
// `destination` (a folder and a file name). Fails when the folder is missing
// or the name is not a plain file name.
Result<DownloadFile> create_download_file(const std::string& destination);

// Moves the finished temporary file to the first free name (see
// free_file_name); returns the final path. Never replaces an existing entry.
Result<std::string> commit_download_file(const DownloadFile& file);

// Removes the temporary file (and only it).
void discard_download_file(const DownloadFile& file);

}  // namespace orvane
