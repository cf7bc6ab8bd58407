/*
 * Parses an RFC 3339 date-time from left to right with a small cursor that consumes text only when
 * it matches. The date and clock fields are read and range-checked first. Then come an optional
 * fraction and the UTC offset, and any text left over fails the parse. A second of 60 is accepted
 * only once the offset shows it falls on 23:59 UTC.
 */
#include "updater/component/date_time_offset.hpp"

namespace orvane {
namespace {

// A cursor over the unread text: each reader either consumes what it matched, or fails and leaves
// the cursor where it was.
class Reader {
public:
    explicit Reader(std::string_view text) : rest_(text) {}

    // Reads exactly n ASCII digits as a base-10 number: "2024-" with n = 4 gives 2024 and leaves
    // "-". A sign, a blank or too few characters fail without consuming anything.
    std::optional<int> digits(std::size_t n) {
        if (rest_.size() < n) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            char c = rest_[i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        rest_.remove_prefix(n);
        return value;
    }
    bool literal(char c) {
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }
    // One character, whatever it is (a UTF-8 sequence counts as one).
    bool any_character() {
        if (rest_.empty()) return false;
        std::size_t n = 1;
        while (n < rest_.size() && (static_cast<unsigned char>(rest_[n]) & 0xC0) == 0x80) ++n;
        rest_.remove_prefix(n);
        return true;
    }
    std::string_view rest() const { return rest_; }
    void skip(std::size_t n) { rest_.remove_prefix(n); }

private:
    std::string_view rest_;
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Expects m in 1..12; parse_rfc3339 checks the month before it calls this.
int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

}  // namespace

std::optional<DateTimeOffset> parse_rfc3339(std::string_view text) {
    Reader r(text);
    DateTimeOffset t;
    auto year = r.digits(4);
    if (!year || !r.literal('-')) return std::nullopt;
    auto month = r.digits(2);
    if (!month || !r.literal('-')) return std::nullopt;
    auto day = r.digits(2);
    // The date/time separator is not examined: "T", "t", a blank or any other single character
    // passes.
    if (!day || !r.any_character()) return std::nullopt;
    auto hour = r.digits(2);
    if (!hour || !r.literal(':')) return std::nullopt;
    auto minute = r.digits(2);
    if (!minute || !r.literal(':')) return std::nullopt;
    auto second = r.digits(2);
    if (!second) return std::nullopt;
    t.year = *year;
    t.month = *month;
    t.day = *day;
    t.hour = *hour;
    t.minute = *minute;
    t.second = *second;
    // The month tests come first, so days_in_month only sees 1..12. For example, 2023-02-29 fails
    // because February 2023 has 28 days.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month)) return std::nullopt;
    // A second of 60 passes here as a possible leap second and is checked once the offset is
    // known.
    if (t.hour > 23 || t.minute > 59 || t.second > 60) return std::nullopt;

    if (r.literal('.')) {
        std::size_t n = 0;
        std::uint32_t nanos = 0;
        // Counts every fraction digit but keeps only the first nine, so ".1234567891" gives
        // 123456789 and the tenth digit is consumed and dropped.
        while (n < r.rest().size() && r.rest()[n] >= '0' && r.rest()[n] <= '9') {
            if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.rest()[n] - '0');
            ++n;
        }
        if (n == 0) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".5" gives 5, then 500000000.
        for (std::size_t i = n; i < 9; ++i) nanos *= 10;
        t.nanosecond = nanos;
        r.skip(n);
    }

    if (r.literal('Z') || r.literal('z')) {
        t.offset_minutes = 0;
    } else {
        int sign;
        if (r.literal('+')) {
            sign = 1;
        } else if (r.literal('-')) {
            sign = -1;
        } else {
            return std::nullopt;
        }
        auto oh = r.digits(2);
        if (!oh || !r.literal(':')) return std::nullopt;
        auto om = r.digits(2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        t.offset_minutes = sign * (*oh * 60 + *om);
    }
    if (!r.rest().empty()) return std::nullopt;

    if (t.second == 60) {
        // A leap second exists only as the last second of a UTC day.
        int utc_minutes = ((t.hour * 60 + t.minute - t.offset_minutes) % 1440 + 1440) % 1440;
        // The offset is undone in minutes and wrapped into 0..1439: 22:59:60-01:00 gives 1379 + 60
        // = 1439 and passes, 00:59:60+01:00 gives -1, wrapped to 1439, and passes, and
        // 23:59:60-01:00 gives 59 and fails.
        if (utc_minutes != 23 * 60 + 59) return std::nullopt;
    }
    return t;
}

}  // namespace orvane
