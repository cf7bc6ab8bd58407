#pragma once

// An RFC 3339 date-time, as the update manifest's "pub_date" gives it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

struct DateTimeOffset {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0;  // fraction digits beyond nine are dropped
    int offset_minutes = 0;        // east of UTC; "Z" is 0

    friend bool operator==(const DateTimeOffset&, const DateTimeOffset&) = default;
};

// "YYYY-MM-DD" + one separating character (not examined) + "hh:mm:ss",
// an optional "." fraction, then "Z", "z" or "+hh:mm" / "-hh:mm".
std::optional<DateTimeOffset> parse_rfc3339(std::string_view text);

}  // namespace orvane
