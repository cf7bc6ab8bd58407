#pragma once

// URL parsing by the WHATWG URL Standard, and application/x-www-form-urlencoded.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

class Url {
public:
    // Parses input against an optional base. Failure is std::nullopt.
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
    static std::optional<Url> parse(std::string_view input, std::string_view base);

    // The serialisation (what a browser's URL.href gives).
    const std::string& href() const { return href_; }

    // Scheme without ':', lower case ("https").
    std::string_view scheme() const;
    bool is_special() const;
    std::string_view username() const;
    std::string_view password() const;
    // Serialised host ("example.com", "1.2.3.4", "[::1]"); empty when the host
    // is null or empty: has_host() tells them apart.
    bool has_host() const;
    std::string_view host() const;
    // The port when it is not the scheme's default.
    std::optional<std::uint16_t> port() const;
    // The serialised path ("/a/b", or the opaque path).
    std::string_view pathname() const;
    bool has_opaque_path() const;
    // Without the leading '?' / '#'; nullopt when absent (empty but present is "").
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;

    // The ASCII serialisation of the URL's origin: "scheme://host[:port]" for a
    // tuple origin, "null" for an opaque one (blob URLs as the standard says).
    std::string origin() const;

    // Browser URL-object views, as URL's getters give them.
    std::string protocol() const;   // "https:"
    std::string host_port() const;  // URL.host: host[:port]
    std::string port_text() const;  // URL.port: "" or decimal
    std::string search() const;     // "" or "?query"
    std::string hash() const;       // "" or "#fragment"

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    friend class UrlBuilder;
    std::string href_;
    // Offsets of the components inside href_ (filled by the parser).
    std::uint32_t scheme_end_ = 0;     // index of ':'
    std::uint32_t username_begin_ = 0, username_end_ = 0;
    std::uint32_t password_begin_ = 0, password_end_ = 0;
    std::uint32_t host_begin_ = 0, host_end_ = 0;
    std::uint32_t path_begin_ = 0, path_end_ = 0;
    std::uint32_t query_begin_ = 0;    // index after '?' when has_query_
    std::uint32_t fragment_begin_ = 0; // index after '#' when has_fragment_
    std::optional<std::uint16_t> port_;
    bool has_host_ = false;
    bool opaque_path_ = false;
    bool has_query_ = false;
    bool has_fragment_ = false;
    bool special_ = false;
};

using FormPair = std::pair<std::string, std::string>;

// application/x-www-form-urlencoded parsing: '&'-separated, '+' to space,
// percent-decoding, UTF-8 decoding with replacement. Pairs in order.
std::vector<FormPair> form_urlencoded_parse(std::string_view input);

// Serialisation: space as '+', everything outside the form's safe set
// percent-encoded with upper-case hex.
std::string form_urlencoded_serialize(std::span<const FormPair> pairs);

}  // namespace orvane
