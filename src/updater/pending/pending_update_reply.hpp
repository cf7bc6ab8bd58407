#pragma once

// The reply of `get_pending_update`: compact JSON text, "version" then
// "notes", or `null` when nothing is pending.

#include <optional>
#include <string>

#include "updater/pending/pending_update_state.hpp"

namespace orvane {

struct PendingUpdateInfo {
    std::string version;
    std::string notes;  // sent as "" when empty, never left out
};

PendingUpdateInfo pending_update_info(const PendingUpdateSnapshot& snapshot);

// Appends the object text of `info` to `out`: no blank, no line break; only
// the quotation mark, the reverse solidus and U+0000..U+001F are escaped,
// every other byte is copied as it is.
void write_pending_update_info(const PendingUpdateInfo& info, std::string& out);

// The whole reply: `null`, or the object text.
std::string pending_update_reply(const std::optional<PendingUpdateInfo>& info);

}  // namespace orvane
