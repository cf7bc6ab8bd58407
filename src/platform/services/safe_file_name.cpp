/*
 * Decides whether a name can serve as one path component, using a length limit and an ASCII
 * allowlist.
 */
#include "platform/services/safe_file_name.hpp"

namespace orvane {

bool is_safe_file_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (char c : name) {
        // Only ASCII counts, so '/', spaces and any non-ASCII UTF-8 byte are refused.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace orvane
