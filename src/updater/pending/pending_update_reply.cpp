/*
 * Builds the compact JSON reply for the pending update. A snapshot's version and notes are copied
 * into a PendingUpdateInfo. write_pending_update_info appends an object with "version" then
 * "notes", escaping each string through write_json_string. pending_update_reply returns the bare
 * literal null when no info is given.
 */
#include "updater/pending/pending_update_reply.hpp"

#include <string_view>

namespace orvane {
namespace {

void write_json_string(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        // Unsigned, so bytes from 0x80 up, which are negative when char is signed, do not pass the
        // < 0x20 test and are copied as they are.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

PendingUpdateInfo pending_update_info(const PendingUpdateSnapshot& snapshot) {
    return PendingUpdateInfo{snapshot.version, snapshot.notes};
}

void write_pending_update_info(const PendingUpdateInfo& info, std::string& out) {
    out.push_back('{');
    write_json_string("version", out);
    out.push_back(':');
    write_json_string(info.version, out);
    out.push_back(',');
    write_json_string("notes", out);
    out.push_back(':');
    write_json_string(info.notes, out);
    out.push_back('}');
}

std::string pending_update_reply(const std::optional<PendingUpdateInfo>& info) {
    if (!info) return "null";
    std::string out;
    write_pending_update_info(*info, out);
    return out;
}

}  // namespace orvane
