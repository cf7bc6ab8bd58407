/*
 * Decodes the notify_desktop payload from JSON into a DesktopNotification. It accepts either an
 * object keyed by field name or an array in field order. Both forms go through read_field, which
 * type-checks one value against its kFields entry and stores it. describe renders an offending
 * value for the error messages. Fields that are absent keep the struct's defaults.
 */
#include "shell/desktop_notification.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace orvane {
namespace {

using Json = nlohmann::json;

// Expectation texts used in the messages for a wrong top-level type and for a wrong array length.
constexpr std::string_view kExpectedRecord = "struct DesktopNotification";
constexpr std::string_view kExpectedElements = "struct DesktopNotification with 4 elements";

struct Field {
    std::string_view name;
    bool is_bool;
};
// In field order, which is also the order of an array's elements.
constexpr std::array<Field, 4> kFields{{{"title", false}, {"body", false}, {"url", false}, {"sound", true}}};

// For example, true gives "boolean `true`", 7 gives "integer `7`", and an object gives "map".
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return v.type_name();
    }
}

// Null is refused for every field, the optional ones too.
Status read_field(DesktopNotification& record, const Field& field, const Json& v) {
    // For example, {"title": 5} fails with "invalid type for field `title`: integer `5`, expected
    // a string".
    if (field.is_bool ? !v.is_boolean() : !v.is_string()) {
        return fail("invalid type for field `" + std::string(field.name) + "`: " + describe(v) + ", expected " +
                    (field.is_bool ? "a boolean" : "a string"));
    }
    // Exactly one of these names matches any kFields entry, so each call stores one member.
    if (field.name == "title") record.title = v.get<std::string>();
    if (field.name == "body") record.body = v.get<std::string>();
    if (field.name == "url") record.url = v.get<std::string>();
    if (field.name == "sound") record.sound = v.get<bool>();
    return ok();
}

Result<DesktopNotification> read_object(const Json& object) {
    DesktopNotification record;
    // seen is indexed like kFields. Keys that match no field are skipped without error.
    bool seen[kFields.size()] = {};
    // The parsed object keeps one value per key (the last one given), in byte
    // order of the keys, so a field cannot be met twice here.
    for (const auto& [key, v] : object.items()) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (key != kFields[i].name) continue;
            seen[i] = true;
            if (auto st = read_field(record, kFields[i], v); !st) return std::unexpected(st.error());
        }
    }
    // Only title and body are required; when absent, url stays empty and sound stays true.
    if (!seen[0]) return fail("missing field `title`");
    if (!seen[1]) return fail("missing field `body`");
    return record;
}

Result<DesktopNotification> read_array(const Json& array) {
    DesktopNotification record;
    const std::size_t n = array.size();
    // Elements are read before the length is checked, so a wrong type in an element is reported
    // ahead of a bad length. Elements past the fourth are never read. For example, ["a"] reads
    // title and then fails with "invalid length 1".
    for (std::size_t i = 0; i < kFields.size() && i < n; ++i) {
        if (auto st = read_field(record, kFields[i], array[i]); !st) return std::unexpected(st.error());
    }
    if (n < 2) return fail("invalid length " + std::to_string(n) + ", expected " + std::string(kExpectedElements));
    if (n > kFields.size()) return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    return record;
}

}  // namespace

Result<DesktopNotification> read_desktop_notification(const Json& value) {
    // Any other JSON type fails. For example, null gives "invalid type: null, expected struct
    // DesktopNotification".
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return fail("invalid type: " + describe(value) + ", expected " + std::string(kExpectedRecord));
}

}  // namespace orvane
