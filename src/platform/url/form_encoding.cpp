// application/x-www-form-urlencoded parsing and serialisation.

#include "platform/codec/utf8.hpp"
#include "platform/url/percent_encoding.hpp"
#include "platform/url/url.hpp"

namespace orvane {
namespace {

// '+' to space, percent-decoding, then UTF-8 decoding with replacement.
std::string decode_form_component(std::string_view in, std::string& scratch) {
    // scratch is reused across calls; the returned string is copied out of it, so the next call
    // may overwrite it.
    scratch.clear();
    const bool has_plus = in.find('+') != std::string_view::npos;
    if (has_plus || in.find('%') != std::string_view::npos) {
        // Pluses become spaces before percent-decoding, so an encoded plus survives: "a+b%2B"
        // decodes to "a b+".
        if (has_plus) {
            std::string spaced(in);
            for (char& c : spaced) {
                if (c == '+') c = ' ';
            }
            url_detail::percent_decode_append(scratch, spaced);
        } else {
            url_detail::percent_decode_append(scratch, in);
        }
        in = scratch;
    }
    // Bytes that decode to invalid UTF-8, such as %FF, are repaired with replacement characters.
    if (is_valid_utf8(in)) return std::string(in);
    std::string out;
    utf8_repair_append(out, in);
    return out;
}

}  // namespace

std::vector<FormPair> form_urlencoded_parse(std::string_view input) {
    std::vector<FormPair> pairs;
    std::string scratch;
    std::size_t start = 0;
    // The <= visits the empty sequence after a trailing '&', which is skipped. For example,
    // "a=1&&b" yields (a,1) and (b,"").
    while (start <= input.size()) {
        std::size_t amp = input.find('&', start);
        if (amp == std::string_view::npos) amp = input.size();
        const std::string_view sequence = input.substr(start, amp - start);
        if (!sequence.empty()) {
            const std::size_t eq = sequence.find('=');
            const std::string_view name = sequence.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
            // The name is decoded into its own string first because decoding the value reuses
            // scratch.
            std::string decoded_name = decode_form_component(name, scratch);
            pairs.emplace_back(std::move(decoded_name), decode_form_component(value, scratch));
        }
        start = amp + 1;
    }
    return pairs;
}

std::string form_urlencoded_serialize(std::span<const FormPair> pairs) {
    std::string out;
    const auto append_encoded = [&out](std::string_view s) {
        // Names and values are taken as UTF-8; stray bytes are encoded as
        // U+FFFD, as encoding a string with lone surrogates would.
        std::string repaired;
        if (!is_valid_utf8(s)) {
            utf8_repair_append(repaired, s);
            s = repaired;
        }
        std::size_t i = 0;
        // Spaces become '+' between percent-encoded runs: "a b" gives a+b, and a trailing space
        // still gets its '+'.
        while (i < s.size()) {
            const std::size_t space = s.find(' ', i);
            const std::size_t end = space == std::string_view::npos ? s.size() : space;
            url_detail::percent_encode_append<url_detail::EncodeSet::form>(out, s.substr(i, end - i));
            if (space == std::string_view::npos) break;
            out.push_back('+');
            i = space + 1;
        }
    };
    bool first = true;
    for (const FormPair& pair : pairs) {
        if (!first) out.push_back('&');
        first = false;
        append_encoded(pair.first);
        out.push_back('=');
        append_encoded(pair.second);
    }
    return out;
}

}  // namespace orvane
