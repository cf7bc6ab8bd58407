/*
 * Implements Punycode encoding and decoding with the RFC 3492 bias adaptation and the same 32-bit
 * overflow limit, using a Fenwick tree (PositionCounts) so that neither direction rescans the
 * label once per code point. The encoder sorts the non-ASCII code points by value and then by
 * position, and asks the tree how many smaller code points lie between two occurrences. The
 * decoder records each insertion with the index it had at that moment, then places them, last
 * first, into the k-th still-free slot. Both functions append to out rather than replace it.
 */
#include "platform/url/punycode.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvane::url_detail {
namespace {

constexpr std::uint64_t kBase = 36;
constexpr std::uint64_t kTMin = 1;
constexpr std::uint64_t kTMax = 26;
constexpr std::uint64_t kSkew = 38;
constexpr std::uint64_t kDamp = 700;
constexpr std::uint64_t kInitialBias = 72;
constexpr std::uint64_t kInitialN = 128;
// The RFC's reference code works on 32-bit unsigned integers and fails on
// overflow; keep the same limit so that the same labels fail.
constexpr std::uint64_t kMaxInt = 0xFFFFFFFFu;

// Divides delta by 700 after the first code point and by 2 after later ones, then scales it up by
// the number of points so far. Each loop step strips one base-35 digit and adds 36 to k. For the
// first delta of "ü", which is 124: 124/700 gives 0, so k stays 0 and the result is 0.
std::uint64_t adapt(std::uint64_t delta, std::uint64_t numpoints, bool first_time) {
    delta = first_time ? delta / kDamp : delta / 2;
    delta += delta / numpoints;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (((kBase - kTMin + 1) * delta) / (delta + kSkew));
}

// Clamps k - bias to the range [1, 26].
std::uint64_t threshold(std::uint64_t k, std::uint64_t bias) {
    if (k <= bias) return kTMin;
    if (k >= bias + kTMax) return kTMax;
    return k - bias;
}

// Maps 0..25 to 'a'..'z' and 26..35 to '0'..'9', so the output is always lower case.
char encode_digit(std::uint64_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// Accepts either case. Any other byte returns kBase, which the decoder rejects as an invalid
// digit.
std::uint64_t decode_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0' + 26;
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return kBase;
}

// Counts over positions 0..n-1 (Fenwick tree).
class PositionCounts {
public:
    // Node i covers lowbit(i) positions, so storing lowbit(i) in every node gives the tree with
    // all n positions set in O(n), without n calls to add.
    explicit PositionCounts(std::size_t n, bool all_set) : tree_(n + 1, 0) {
        if (all_set) {
            for (std::size_t i = 1; i <= n; ++i) tree_[i] = static_cast<std::uint32_t>(i & (~i + 1));
        }
    }
    void add(std::size_t pos, int delta) {
        // Walks up through the parents by adding lowbit. The decoder passes -1, which goes through
        // int64 and wraps back into the unsigned count.
        for (std::size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) {
            tree_[i] = static_cast<std::uint32_t>(static_cast<std::int64_t>(tree_[i]) + delta);
        }
    }
    // Sum over [0, end).
    std::uint64_t prefix(std::size_t end) const {
        std::uint64_t s = 0;
        for (std::size_t i = end; i > 0; i -= i & (~i + 1)) s += tree_[i];
        return s;
    }
    std::uint64_t range(std::size_t begin, std::size_t end) const {
        return begin >= end ? 0 : prefix(end) - prefix(begin);
    }
    // Position of the k-th set position (k >= 1); the tree must hold at least k.
    std::size_t kth(std::uint64_t k) const {
        // Binary lifting. step starts at the largest power of two below tree_.size(), and a node
        // is taken while its count is still below k. That leaves pos equal to the number of
        // positions whose prefix sum is under k, which is the 0-based index of the k-th set
        // position.
        std::size_t pos = 0;
        std::size_t step = 1;
        while (step * 2 < tree_.size()) step *= 2;
        for (; step > 0; step /= 2) {
            if (pos + step < tree_.size() && tree_[pos + step] < k) {
                pos += step;
                k -= tree_[pos];
            }
        }
        return pos;  // 0-based position of the k-th element
    }

private:
    std::vector<std::uint32_t> tree_;
};

}  // namespace

// Basic code points are copied first, in their order. The '-' follows only when there is at least
// one, so "abc" becomes "abc-" and the function returns right away.
bool punycode_encode(std::u32string_view label, std::string& out) {
    const std::size_t len = label.size();
    std::size_t basic = 0;
    for (char32_t c : label) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++basic;
        }
    }
    if (basic > 0) out.push_back('-');
    if (basic == len) return true;

    // The reference algorithm rescans the whole label once per distinct code
    // point. Here each code point's positions are visited in order and the
    // "smaller code points in between" counts come from a Fenwick tree.
    std::vector<std::pair<char32_t, std::uint32_t>> extended;
    extended.reserve(len - basic);
    // Marks the positions whose code point is below the current n. It starts with the ASCII
    // positions only.
    PositionCounts smaller(len, false);
    for (std::size_t i = 0; i < len; ++i) {
        if (label[i] >= 0x80) {
            extended.emplace_back(label[i], static_cast<std::uint32_t>(i));
        } else {
            smaller.add(i, 1);
        }
    }
    // Sorting by (code point, position) groups each value with its occurrences in left-to-right
    // order.
    std::sort(extended.begin(), extended.end());

    std::uint64_t n = kInitialN;
    std::uint64_t delta = 0;
    std::uint64_t bias = kInitialBias;
    std::uint64_t h = basic;
    std::size_t k = 0;
    while (k < extended.size()) {
        const std::uint64_t m = extended[k].first;
        // Checks for overflow before the multiplication, so delta never goes past the 32-bit
        // limit.
        if (m - n > (kMaxInt - delta) / (h + 1)) return false;
        delta += (m - n) * (h + 1);
        n = m;
        std::size_t scan_from = 0;
        std::size_t j = k;
        for (; j < extended.size() && extended[j].first == m; ++j) {
            const std::size_t pos = extended[j].second;
            // Adds the smaller code points between the previous occurrence and this one, which the
            // reference code counts one by one.
            delta += smaller.range(scan_from, pos);
            if (delta > kMaxInt) return false;
            std::uint64_t q = delta;
            // Writes delta as a variable-length integer. For "ü" (delta 124, bias 72): t=1 gives
            // digit 19 ('t') and q=3; t=1 again gives 'd' and q=0; then t=26 exceeds q, so 'a'
            // ends it, giving "tda".
            for (std::uint64_t kk = kBase;; kk += kBase) {
                const std::uint64_t t = threshold(kk, bias);
                if (q < t) break;
                out.push_back(encode_digit(t + (q - t) % (kBase - t)));
                q = (q - t) / (kBase - t);
            }
            out.push_back(encode_digit(q));
            // The first adaptation, with its larger damping, happens while h still equals basic.
            bias = adapt(delta, h + 1, h == basic);
            delta = 0;
            ++h;
            scan_from = pos + 1;
        }
        // Counts the smaller code points after the last occurrence. Then every occurrence of m is
        // marked as smaller for the next larger value.
        delta += smaller.range(scan_from, len);
        if (delta + 1 > kMaxInt) return false;
        for (std::size_t t = k; t < j; ++t) smaller.add(extended[t].second, 1);
        ++delta;
        ++n;
        k = j;
    }
    return true;
}

// Everything before the last '-' is the basic part and must be ASCII. The digits start after that
// '-', or at 0 when there is none, so a leading '-' is read as a bad digit. Empty input appends
// nothing and returns true.
bool punycode_decode(std::string_view input, std::u32string& out) {
    const std::size_t last_delim = input.rfind('-');
    const std::size_t basic = last_delim == std::string_view::npos ? 0 : last_delim;
    for (std::size_t i = 0; i < basic; ++i) {
        if (static_cast<unsigned char>(input[i]) >= 0x80) return false;
    }

    // Each insertion is recorded with its index at the time; the final order
    // is rebuilt afterwards in O(n log n) instead of inserting in the middle
    // of an array n times.
    std::vector<std::pair<char32_t, std::uint32_t>> inserts;
    std::uint64_t n = kInitialN;
    std::uint64_t i = 0;
    std::uint64_t bias = kInitialBias;
    std::uint64_t count = basic;
    std::size_t in = basic > 0 ? basic + 1 : 0;
    while (in < input.size()) {
        const std::uint64_t old_i = i;
        std::uint64_t w = 1;
        for (std::uint64_t k = kBase;; k += kBase) {
            if (in >= input.size()) return false;
            const std::uint64_t digit = decode_digit(static_cast<unsigned char>(input[in++]));
            if (digit >= kBase) return false;
            // This check and the one on w keep both i and the weight within 32 bits.
            if (digit > (kMaxInt - i) / w) return false;
            i += digit * w;
            const std::uint64_t t = threshold(k, bias);
            if (digit < t) break;
            if (w > kMaxInt / (kBase - t)) return false;
            w *= kBase - t;
        }
        // n advances by the number of full wraps of i over count+1 slots, and i becomes the
        // insertion index within those slots.
        bias = adapt(i - old_i, count + 1, old_i == 0);
        if (i / (count + 1) > kMaxInt - n) return false;
        n += i / (count + 1);
        i %= count + 1;
        // Rejects values that are not Unicode scalar values.
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
        inserts.emplace_back(static_cast<char32_t>(n), static_cast<std::uint32_t>(i));
        ++i;
        ++count;
    }

    const std::size_t total = static_cast<std::size_t>(count);
    const std::size_t first = out.size();
    out.resize(first + total);
    std::vector<bool> taken(total, false);
    PositionCounts free_slots(total, true);
    // A later insertion at index i lands on the (i+1)-th slot not taken by any insertion after it.
    // Example: inserts (x,0) and then (y,0), with no basic part, give y in slot 0 and x in slot 1,
    // so the result is "yx".
    for (std::size_t j = inserts.size(); j-- > 0;) {
        const std::size_t slot = free_slots.kth(static_cast<std::uint64_t>(inserts[j].second) + 1);
        out[first + slot] = inserts[j].first;
        taken[slot] = true;
        free_slots.add(slot, -1);
    }
    std::size_t b = 0;
    // The slots still free receive the basic bytes in their original order.
    for (std::size_t slot = 0; slot < total; ++slot) {
        if (!taken[slot]) out[first + slot] = static_cast<unsigned char>(input[b++]);
    }
    return true;
}

}  // namespace orvane::url_detail
