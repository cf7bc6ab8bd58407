#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane {

// Replaces `path` with `content` in one step: a temporary file in the same
// folder, flushed to disk, then renamed over it. Readers see the old file or
// the new one, never a half-written one. The file is readable by us only.
// The folder itself must be a real folder: a symbolic link in its place is
// not followed, and nothing is written.
Status write_file_atomically(const std::string& path, std::string_view content);

// The whole content of a regular file of at most `max_bytes`; fails for a
// missing file, something else than a regular file, or a bigger one.
Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes);

// Renames `path` to `path` + `suffix` (then + ".1", ".2"… when that name is
// taken), never replacing a file; the name it now has.
Result<std::string> keep_file_aside(const std::string& path, std::string_view suffix);

}  // namespace orvane
