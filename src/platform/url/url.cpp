/*
 * Parses URL strings with the URL Standard's state machine into a Url that keeps one serialised
 * href plus 32-bit offsets for each component. A thread-local UrlBuilder holds the component
 * buffers. Each parse resets them, trims and cleans the input, runs the states, assembles href in
 * build(), and finally frees any oversized buffer. Components are percent-encoded as they are
 * copied, hosts go through parse_host, and the Url accessors only slice href by its offsets.
 */
#include "platform/url/url.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/codec/utf8.hpp"
#include "platform/url/host_parser.hpp"
#include "platform/url/percent_encoding.hpp"

namespace orvane {

using url_detail::EncodeSet;
using url_detail::parse_host;
using url_detail::percent_encode_append;

namespace {

// Returned by at() past the end of the input, so states can test for the end the same way they
// test for a character.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

bool is_scheme_char(int c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

// Default port of a special scheme; 0 for file (no port), -1 when not special.
int special_scheme_port(std::string_view scheme) {
    // Switching on the length first means each name is compared against at most two candidates.
    // file gets 0, so a result >= 0 still marks it special.
    switch (scheme.size()) {
        case 2:
            if (scheme == "ws") return 80;
            break;
        case 3:
            if (scheme == "wss") return 443;
            if (scheme == "ftp") return 21;
            break;
        case 4:
            if (scheme == "http") return 80;
            if (scheme == "file") return 0;
            break;
        case 5:
            if (scheme == "https") return 443;
            break;
        default:
            break;
    }
    return -1;
}

bool is_windows_drive_letter(std::string_view s) {
    // Accepts a letter followed by ':' or '|'. Only the ':' form counts as normalised.
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only a is folded, so the second argument must already be lower case.
bool equals_ignore_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != lower[i]) return false;
    }
    return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

// Switching on the size picks the one possible spelling length: "..", ".%2e" or "%2e.", and
// "%2e%2e", with the percent forms compared case-insensitively.
bool is_double_dot_segment(std::string_view s) {
    switch (s.size()) {
        case 2: return s == "..";
        case 4: return equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.");
        case 6: return equals_ignore_case(s, "%2e%2e");
        default: return false;
    }
}

// Bytes of a path: 0 copied as is, 1 percent-encoded, 2 ends the segment.
constexpr std::array<std::uint8_t, 256> path_stops(bool special) {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        // The stop test comes before the encode-set test, so '?' (which is in the path set) ends
        // the segment instead of being encoded. Backslash is a stop only for special schemes.
        if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            t[c] = 2;
        } else if (url_detail::in_encode_set(static_cast<unsigned char>(c), EncodeSet::path)) {
            t[c] = 1;
        }
    }
    return t;
}
// Both tables are built at compile time, and parse_path picks one by special_.
constexpr auto kPathStops = path_stops(false);
constexpr auto kSpecialPathStops = path_stops(true);

// Covers the C0 controls and space, the bytes trimmed from both ends of the input.
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Whether s holds a tab or newline, and whether it holds a byte >= 0x80,
// eight bytes at a time.
void scan_input(std::string_view s, bool& tab_or_newline, bool& non_ascii) {
    // Tests eight bytes per step. XOR with the broadcast byte turns matching bytes into zero, and
    // (x - ones) & ~x & highs is nonzero exactly when some byte is zero. OR-ing every word into
    // high leaves a top bit set when any byte is >= 0x80. memcpy reads unaligned words, and the
    // tail loop handles the last 0 to 7 bytes.
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto has_byte = [](std::uint64_t w, std::uint8_t b) {
        const std::uint64_t x = w ^ (ones * b);
        return ((x - ones) & ~x & highs) != 0;
    };
    std::uint64_t high = 0;
    bool found = false;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        high |= w;
        found = found || has_byte(w, '\t') || has_byte(w, '\n') || has_byte(w, '\r');
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        high |= c;
        found = found || is_tab_or_newline(c);
    }
    tab_or_newline = found;
    non_ascii = (high & highs) != 0;
}

}  // namespace

// The URL record while it is being parsed. The serialisation is built from it
// at the end; one instance per thread is reused so that parsing allocates
// little beyond the result.
class UrlBuilder {
public:
    // The result is a separate Url, so reusing the builder for the next parse does not touch it.
    std::optional<Url> parse(std::string_view input, const Url* base);

private:
    enum class State {
        scheme_start,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
        done,
    };

    void reset();
    // Yields 0..255 for a byte and kEof (negative) past the end.
    int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
    bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }

    void set_scheme(std::string_view s);
    void copy_base_authority(const Url& base);
    void copy_base_path(const Url& base);
    void copy_base_query(const Url& base);
    void shorten_path();

    bool parse_authority(std::size_t& p);
    bool parse_file_host(std::size_t& p, State& next);
    void parse_path(std::size_t& p, State& next);
    std::optional<Url> run(std::string_view input, const Url* base);
    std::optional<Url> build() const;
    void release_large_buffers();

    // Views either the caller's input or cleaned_, and is valid only for one run.
    std::string_view in_;
    std::string cleaned_;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::string host_;
    std::string path_;  // each segment prefixed by '/', or the opaque path
    std::string query_;
    std::string fragment_;
    // Holds the lower-cased scheme before set_scheme copies it.
    std::string scratch_;
    // -1 means no port, covering both an absent port and one equal to the scheme default.
    int port_ = -1;
    bool special_ = false;
    bool has_host_ = false;
    bool opaque_path_ = false;
    bool has_query_ = false;
    bool has_fragment_ = false;
};

// cleaned_ and scratch_ are left alone because run() overwrites them before use.
void UrlBuilder::reset() {
    scheme_.clear();
    username_.clear();
    password_.clear();
    host_.clear();
    path_.clear();
    query_.clear();
    fragment_.clear();
    port_ = -1;
    special_ = false;
    has_host_ = false;
    opaque_path_ = false;
    has_query_ = false;
    has_fragment_ = false;
}

// special_ follows the default-port table, so file is special.
void UrlBuilder::set_scheme(std::string_view s) {
    scheme_.assign(s);
    special_ = special_scheme_port(scheme_) >= 0;
}

void UrlBuilder::copy_base_authority(const Url& base) {
    username_.assign(base.username());
    password_.assign(base.password());
    has_host_ = base.has_host();
    host_.assign(base.host());
    // A base without a port maps to -1.
    port_ = base.port() ? *base.port() : -1;
}

void UrlBuilder::copy_base_path(const Url& base) { path_.assign(base.pathname()); }

void UrlBuilder::copy_base_query(const Url& base) {
    const auto q = base.query();
    // Keeps an absent query apart from an empty one.
    has_query_ = q.has_value();
    query_.assign(q.value_or(std::string_view{}));
}

// Truncates at the last '/', so "/a/b" becomes "/a" and "/a" becomes "". It relies on path_ being
// empty or starting with '/'. A file path that is a single normalised drive letter, such as "/C:",
// is kept.
void UrlBuilder::shorten_path() {
    if (path_.empty()) return;
    const std::size_t last = path_.rfind('/');
    if (scheme_ == "file" && last == 0 && is_normalized_windows_drive_letter(std::string_view(path_).substr(1))) {
        return;
    }
    path_.resize(last);
}

// Authority, host and port states, from just after the slashes.
bool UrlBuilder::parse_authority(std::size_t& p) {
    std::size_t end = p;
    while (end < in_.size()) {
        const char c = in_[end];
        if (c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) break;
        ++end;
    }
    const std::string_view authority = in_.substr(p, end - p);
    std::string_view host_and_port = authority;
    const std::size_t at_sign = authority.rfind('@');
    if (at_sign != std::string_view::npos) {
        const std::string_view credentials = authority.substr(0, at_sign);
        const std::size_t colon = credentials.find(':');
        percent_encode_append<EncodeSet::userinfo>(username_, credentials.substr(0, colon));
        if (colon != std::string_view::npos) {
            percent_encode_append<EncodeSet::userinfo>(password_, credentials.substr(colon + 1));
        }
        host_and_port = authority.substr(at_sign + 1);
        if (host_and_port.empty()) return false;
    }

    // A colon inside brackets belongs to an IPv6 address. In "[::1]:8080" the port colon is found
    // at index 5.
    bool inside_brackets = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < host_and_port.size(); ++i) {
        const char c = host_and_port[i];
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
        if (c == ':' && !inside_brackets) {
            colon = i;
            break;
        }
    }
    const std::string_view host = host_and_port.substr(0, colon);
    if (colon != std::string_view::npos ? host.empty() : (special_ && host.empty())) return false;
    if (!parse_host(host, !special_, host_)) return false;
    has_host_ = true;

    if (colon != std::string_view::npos) {
        const std::string_view digits = host_and_port.substr(colon + 1);
        std::uint32_t port = 0;
        for (char c : digits) {
            if (!is_ascii_digit(static_cast<unsigned char>(c))) return false;
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) return false;
        }
        if (!digits.empty()) port_ = static_cast<int>(port) == special_scheme_port(scheme_) ? -1 : static_cast<int>(port);
    }
    p = end;
    return true;
}

// File host state. On a Windows drive letter it hands over to the path state
// with the letter still to be read, as the standard's kept buffer does.
bool UrlBuilder::parse_file_host(std::size_t& p, State& next) {
    std::size_t end = p;
    while (end < in_.size()) {
        const char c = in_[end];
        if (c == '/' || c == '\\' || c == '?' || c == '#') break;
        ++end;
    }
    const std::string_view buffer = in_.substr(p, end - p);
    if (is_windows_drive_letter(buffer)) {
        next = State::path;
        return true;
    }
    host_.clear();
    has_host_ = true;
    if (!buffer.empty()) {
        if (!parse_host(buffer, false, host_)) return false;
        if (host_ == "localhost") host_.clear();
    }
    p = end;
    next = State::path_start;
    return true;
}

// Each iteration appends one segment. The first scan covers bytes copied verbatim. The second runs
// to the stop byte over bytes that percent_encode_append copies or encodes. The dot checks then
// look at the encoded segment, which is valid because '.' and '%' are not in the path set; the
// first-byte test is only a cheap filter.
void UrlBuilder::parse_path(std::size_t& p, State& next) {
    const bool file = scheme_ == "file";
    const auto& stops = special_ ? kSpecialPathStops : kPathStops;
    for (;;) {
        // Most segments need no encoding: find the end and copy them whole.
        std::size_t end = p;
        while (end < in_.size() && stops[static_cast<unsigned char>(in_[end])] == 0) ++end;
        const std::size_t plain_end = end;
        while (end < in_.size() && stops[static_cast<unsigned char>(in_[end])] != 2) ++end;
        const int c = at(end);
        const bool slash = c == '/' || (special_ && c == '\\');

        const std::size_t mark = path_.size();
        path_.push_back('/');
        path_.append(in_.data() + p, plain_end - p);
        if (plain_end < end) percent_encode_append<EncodeSet::path>(path_, in_.substr(plain_end, end - plain_end));
        const std::string_view segment = std::string_view(path_).substr(mark + 1);
        const unsigned char first = segment.empty() ? 0 : static_cast<unsigned char>(segment[0]);
        if ((first == '.' || first == '%') && is_double_dot_segment(segment)) {
            // ".." removes itself and the previous segment. At the end of the path a trailing '/'
            // stays, so "/a/b/.." becomes "/a/", while "/a/b/../c" becomes "/a/c".
            path_.resize(mark);
            shorten_path();
            if (!slash) path_.push_back('/');
        } else if ((first == '.' || first == '%') && is_single_dot_segment(segment)) {
            path_.resize(mark);
            if (!slash) path_.push_back('/');
        } else if (file && mark == 0 && is_windows_drive_letter(segment)) {
            path_[mark + 2] = ':';
        }

        if (c == kEof) {
            next = State::done;
            p = end;
            return;
        }
        // Skips the stop byte. After a slash the loop starts the next segment, so "/a/" ends with
        // an empty segment and keeps its trailing '/'.
        p = end + 1;
        if (c == '?') {
            next = State::query;
            return;
        }
        if (c == '#') {
            next = State::fragment;
            return;
        }
    }
}

std::optional<Url> UrlBuilder::parse(std::string_view input, const Url* base) {
    std::optional<Url> url = run(input, base);
    // Runs whether or not the parse succeeded.
    release_large_buffers();
    return url;
}

std::optional<Url> UrlBuilder::run(std::string_view input, const Url* base) {
    // Must come first, because every component is built by appending.
    reset();

    // Leading and trailing C0 controls and spaces go, then every tab and
    // newline; input that is not UTF-8 is read as the UTF-8 decoder would.
    std::size_t first = 0;
    std::size_t last = input.size();
    while (first < last && is_c0_or_space(static_cast<unsigned char>(input[first]))) ++first;
    while (last > first && is_c0_or_space(static_cast<unsigned char>(input[last - 1]))) --last;
    input = input.substr(first, last - first);
    bool has_tab_or_newline = false;
    bool has_non_ascii = false;
    scan_input(input, has_tab_or_newline, has_non_ascii);
    // Trimming comes before tab and newline removal. When there are no tabs or newlines and the
    // input is valid UTF-8, in_ views the caller's bytes with no copy. Otherwise the repaired copy
    // in cleaned_ has its tabs and newlines erased.
    if (has_tab_or_newline || (has_non_ascii && !is_valid_utf8(input))) {
        cleaned_.clear();
        if (has_non_ascii) {
            utf8_repair_append(cleaned_, input);
        } else {
            cleaned_.assign(input);
        }
        std::erase_if(cleaned_, [](char ch) { return is_tab_or_newline(static_cast<unsigned char>(ch)); });
        in_ = cleaned_;
    } else {
        in_ = input;
    }

    std::size_t p = 0;
    State state = State::scheme_start;

    // Scheme start and scheme states.
    if (is_ascii_alpha(at(0))) {
        // A scheme is a letter, then scheme characters, then ':'. "a1+b:x" gives "a1+b". Without
        // the ':', state stays scheme_start with p at 0, so the whole input is read as relative.
        std::size_t end = 1;
        while (is_scheme_char(at(end))) ++end;
        if (at(end) == ':') {
            scratch_.assign(in_.substr(0, end));
            for (char& ch : scratch_) ch = ascii_lower(ch);
            set_scheme(scratch_);
            p = end + 1;
            // A special scheme equal to the base's may be relative ("http:foo"). A non-special
            // scheme followed by '/' consumes that slash. Anything else, such as "mailto:x", is an
            // opaque path.
            if (scheme_ == "file") {
                state = State::file;
            } else if (special_ && base != nullptr && base->scheme() == scheme_) {
                state = State::special_relative_or_authority;
            } else if (special_) {
                state = State::special_authority_slashes;
            } else if (at(p) == '/') {
                state = State::path_or_authority;
                ++p;
            } else {
                opaque_path_ = true;
                state = State::opaque_path;
            }
        }
    }
    if (state == State::scheme_start) state = State::no_scheme;

    // Most states consume a whole component per step rather than one character.
    while (state != State::done) {
        const int c = at(p);
        switch (state) {
            case State::no_scheme:
                // Without a base nothing can be resolved. A base with an opaque path accepts only
                // a fragment, as "#x" against "mailto:a".
                if (base == nullptr || (base->has_opaque_path() && c != '#')) return std::nullopt;
                if (base->has_opaque_path()) {
                    set_scheme(base->scheme());
                    path_.assign(base->pathname());
                    opaque_path_ = true;
                    copy_base_query(*base);
                    has_fragment_ = true;
                    ++p;
                    state = State::fragment;
                } else if (base->scheme() != "file") {
                    state = State::relative;
                } else {
                    state = State::file;
                }
                break;

            // Only "//" leads to an authority. Otherwise nothing is consumed and relative re-reads
            // from p.
            case State::special_relative_or_authority:
                if (c == '/' && at(p + 1) == '/') {
                    p += 2;
                    state = State::special_authority_ignore_slashes;
                } else {
                    state = State::relative;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    ++p;
                    state = State::authority;
                } else {
                    state = State::path;
                }
                break;

            case State::relative:
                set_scheme(base->scheme());
                if (is_slash(c)) {
                    ++p;
                    state = State::relative_slash;
                    break;
                }
                copy_base_authority(*base);
                copy_base_path(*base);
                copy_base_query(*base);
                if (c == '?') {
                    query_.clear();
                    has_query_ = true;
                    ++p;
                    state = State::query;
                } else if (c == '#') {
                    has_fragment_ = true;
                    ++p;
                    state = State::fragment;
                } else if (c != kEof) {
                    has_query_ = false;
                    query_.clear();
                    shorten_path();
                    state = State::path;
                } else {
                    state = State::done;
                }
                break;

            case State::relative_slash:
                // Special schemes treat '\' like '/'. A lone slash keeps the base authority, and
                // the path restarts from the next character, so "/x" gives the base host with path
                // "/x".
                if (special_ && (c == '/' || c == '\\')) {
                    ++p;
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    ++p;
                    state = State::authority;
                } else {
                    copy_base_authority(*base);
                    state = State::path;
                }
                break;

            case State::special_authority_slashes:
                if (c == '/' && at(p + 1) == '/') p += 2;
                state = State::special_authority_ignore_slashes;
                break;

            case State::special_authority_ignore_slashes:
                while (at(p) == '/' || at(p) == '\\') ++p;
                state = State::authority;
                break;

            case State::authority:
                if (!parse_authority(p)) return std::nullopt;
                state = State::path_start;
                break;

            case State::file:
                // has_host_ is always true, so file URLs serialise with "//" even when the host is
                // empty.
                set_scheme("file");
                host_.clear();
                has_host_ = true;
                if (c == '/' || c == '\\') {
                    ++p;
                    state = State::file_slash;
                } else if (base != nullptr && base->scheme() == "file") {
                    host_.assign(base->host());
                    copy_base_path(*base);
                    copy_base_query(*base);
                    if (c == '?') {
                        query_.clear();
                        has_query_ = true;
                        ++p;
                        state = State::query;
                    } else if (c == '#') {
                        has_fragment_ = true;
                        ++p;
                        state = State::fragment;
                    } else if (c != kEof) {
                        has_query_ = false;
                        query_.clear();
                        if (!starts_with_windows_drive_letter(in_.substr(p))) {
                            shorten_path();
                        } else {
                            path_.clear();
                        }
                        state = State::path;
                    } else {
                        state = State::done;
                    }
                } else {
                    state = State::path;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    ++p;
                    state = State::file_host;
                } else {
                    if (base != nullptr && base->scheme() == "file") {
                        host_.assign(base->host());
                        if (!starts_with_windows_drive_letter(in_.substr(p))) {
                            const std::string_view base_path = base->pathname();
                            // find starts at 1 to skip the leading '/', and the empty check guards
                            // substr(1).
                            const std::size_t end = base_path.find('/', 1);
                            const std::string_view first_segment =
                                base_path.empty() ? std::string_view{}
                                                  : base_path.substr(1, end == std::string_view::npos
                                                                            ? std::string_view::npos
                                                                            : end - 1);
                            if (is_normalized_windows_drive_letter(first_segment)) {
                                path_.push_back('/');
                                path_ += first_segment;
                            }
                        }
                    }
                    state = State::path;
                }
                break;

            case State::file_host:
                if (!parse_file_host(p, state)) return std::nullopt;
                break;

            case State::path_start:
                if (special_) {
                    if (c == '/' || c == '\\') ++p;
                    state = State::path;
                } else if (c == '?') {
                    has_query_ = true;
                    ++p;
                    state = State::query;
                } else if (c == '#') {
                    has_fragment_ = true;
                    ++p;
                    state = State::fragment;
                } else if (c != kEof) {
                    if (c == '/') ++p;
                    state = State::path;
                } else {
                    state = State::done;
                }
                break;

            case State::path:
                parse_path(p, state);
                if (state == State::query) has_query_ = true;
                if (state == State::fragment) has_fragment_ = true;
                break;

            // Only C0 controls and bytes above 0x7E are encoded. p moves past the '?' or '#' that
            // ended the path.
            case State::opaque_path: {
                std::size_t end = p;
                while (end < in_.size() && in_[end] != '?' && in_[end] != '#') ++end;
                percent_encode_append<EncodeSet::c0_control>(path_, in_.substr(p, end - p));
                p = end + 1;
                if (at(end) == '?') {
                    has_query_ = true;
                    state = State::query;
                } else if (at(end) == '#') {
                    has_fragment_ = true;
                    state = State::fragment;
                } else {
                    state = State::done;
                }
                break;
            }

            case State::query: {
                // The query runs to the first '#'. Special schemes also encode '\''. query_ is
                // appended, which is why the relative states clear it first.
                const std::size_t hash = in_.find('#', p);
                const std::size_t end = hash == std::string_view::npos ? in_.size() : hash;
                if (special_) {
                    percent_encode_append<EncodeSet::special_query>(query_, in_.substr(p, end - p));
                } else {
                    percent_encode_append<EncodeSet::query>(query_, in_.substr(p, end - p));
                }
                if (hash != std::string_view::npos) {
                    has_fragment_ = true;
                    p = hash + 1;
                    state = State::fragment;
                } else {
                    state = State::done;
                }
                break;
            }

            case State::fragment:
                if (p < in_.size()) percent_encode_append<EncodeSet::fragment>(fragment_, in_.substr(p));
                state = State::done;
                break;

            // Unreachable, because scheme_start is replaced before the loop.
            case State::scheme_start:
            case State::done:
                state = State::done;
                break;
        }
    }
    return build();
}

// A hostile input leaves megabytes of capacity behind; a thread keeps only
// what ordinary URLs need.
void UrlBuilder::release_large_buffers() {
    // Capacity above 64 KiB is freed by swapping with an empty string. Smaller buffers stay for
    // the next parse.
    constexpr std::size_t kKeep = 1 << 16;
    for (std::string* s : {&cleaned_, &scheme_, &username_, &password_, &host_, &path_, &query_, &fragment_, &scratch_}) {
        if (s->capacity() > kKeep) std::string().swap(*s);
    }
}

std::optional<Url> UrlBuilder::build() const {
    // The extra 16 bytes cover "://", ':', '@', the port, '?', '#' and "/.". Totals beyond 32 bits
    // fail because every offset is a uint32.
    const std::size_t total = scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
                              query_.size() + fragment_.size() + 16;
    // Offsets are 32-bit.
    if (total > 0xFFFFFFFFu) return std::nullopt;
    Url u;
    std::string& h = u.href_;
    h.reserve(total);
    h += scheme_;
    u.scheme_end_ = static_cast<std::uint32_t>(h.size());
    h.push_back(':');
    const auto here = [&] { return static_cast<std::uint32_t>(h.size()); };
    if (has_host_) {
        h += "//";
        u.username_begin_ = here();
        h += username_;
        u.username_end_ = here();
        // An empty password keeps begin equal to end, so password() is empty. '@' is written only
        // when there is userinfo.
        if (!password_.empty()) {
            h.push_back(':');
            u.password_begin_ = here();
            h += password_;
            u.password_end_ = here();
        } else {
            u.password_begin_ = u.password_end_ = here();
        }
        if (!username_.empty() || !password_.empty()) h.push_back('@');
        u.host_begin_ = here();
        h += host_;
        u.host_end_ = here();
        if (port_ >= 0) {
            h.push_back(':');
            // A port is at most 65535, five digits. They are generated least significant first and
            // written in reverse.
            char digits[6];
            int n = 0;
            int v = port_;
            do {
                digits[n++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v > 0);
            while (n > 0) h.push_back(digits[--n]);
            u.port_ = static_cast<std::uint16_t>(port_);
        }
    } else {
        // With no host, all authority offsets share one point, so those accessors return empty
        // views.
        u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = u.host_begin_ = u.host_end_ =
            here();
        // A path starting with an empty segment would read as an authority.
        if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') h += "/.";
    }
    u.path_begin_ = here();
    h += path_;
    u.path_end_ = here();
    if (has_query_) {
        h.push_back('?');
        u.query_begin_ = here();
        h += query_;
    }
    if (has_fragment_) {
        h.push_back('#');
        u.fragment_begin_ = here();
        h += fragment_;
    }
    u.has_host_ = has_host_;
    u.opaque_path_ = opaque_path_;
    u.has_query_ = has_query_;
    u.has_fragment_ = has_fragment_;
    u.special_ = special_;
    return u;
}

namespace {

UrlBuilder& thread_builder() {
    // Each thread has its own builder, so parses on different threads share no buffers.
    thread_local UrlBuilder builder;
    return builder;
}

}  // namespace

// base may be null, in which case only absolute input succeeds.
std::optional<Url> Url::parse(std::string_view input, const Url* base) {
    return thread_builder().parse(input, base);
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
    // A base string that fails to parse fails the whole call.
    const std::optional<Url> parsed_base = parse(base);
    if (!parsed_base) return std::nullopt;
    return parse(input, &*parsed_base);
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

bool Url::is_special() const { return special_; }

std::string_view Url::username() const {
    return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}

std::string_view Url::password() const {
    return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}

bool Url::has_host() const { return has_host_; }

std::string_view Url::host() const { return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_); }

// build sets it only for a non-default port.
std::optional<std::uint16_t> Url::port() const { return port_; }

std::string_view Url::pathname() const {
    return std::string_view(href_).substr(path_begin_, path_end_ - path_begin_);
}

bool Url::has_opaque_path() const { return opaque_path_; }

std::optional<std::string_view> Url::query() const {
    if (!has_query_) return std::nullopt;
    // When a fragment follows, the query ends at the '#' just before fragment_begin_.
    const std::size_t end = has_fragment_ ? fragment_begin_ - 1 : href_.size();
    return std::string_view(href_).substr(query_begin_, end - query_begin_);
}

std::optional<std::string_view> Url::fragment() const {
    if (!has_fragment_) return std::nullopt;
    return std::string_view(href_).substr(fragment_begin_);
}

std::string Url::origin() const {
    const std::string_view s = scheme();
    // A blob URL takes its origin from the URL in its path, but only when that one is http or
    // https.
    if (s == "blob") {
        // The origin of the URL in the path, when that URL is http(s).
        const std::optional<Url> inner = Url::parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
        return "null";
    }
    if (!special_ || s == "file") return "null";
    std::string out;
    // host_end_ already exceeds the length of the scheme, "://" and host. The extra 8 bytes cover
    // ':' and up to five port digits.
    out.reserve(host_end_ + 8);
    out += s;
    out += "://";
    out += host();
    if (port_) {
        out.push_back(':');
        out += std::to_string(*port_);
    }
    return out;
}

std::string Url::protocol() const {
    std::string out(scheme());
    out.push_back(':');
    return out;
}

std::string Url::host_port() const {
    std::string out(host());
    if (port_) {
        out.push_back(':');
        out += std::to_string(*port_);
    }
    return out;
}

std::string Url::port_text() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const {
    const auto q = query();
    // An absent query and an empty one ("?" alone) both give "". hash() does the same for
    // fragments.
    if (!q || q->empty()) return {};
    std::string out("?");
    out += *q;
    return out;
}

std::string Url::hash() const {
    const auto f = fragment();
    if (!f || f->empty()) return {};
    std::string out("#");
    out += *f;
    return out;
}

}  // namespace orvane
