// libFuzzer target for the URL parser and the form decoder. Input: the
// url_probe line format, INPUT or BASE<TAB>INPUT. Beyond "no crash" it checks
// two properties of the standard: a serialisation parses back to itself, and
// serialised form pairs decode to the same pairs.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/url/url.hpp"

namespace {

void check_url(const std::optional<orvane::Url>& url) {
    if (!url) return;
    const auto again = orvane::Url::parse(url->href());
    if (!again || again->href() != url->href() || again->pathname() != url->pathname()) __builtin_trap();
    (void)url->origin();
    (void)url->host_port();
    (void)url->search();
    (void)url->hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::size_t tab = text.find('\t');
    if (tab == std::string_view::npos) {
        check_url(orvane::Url::parse(text));
        static const auto web = orvane::Url::parse("https://orvane.fr/a/b?c#d");
        static const auto file = orvane::Url::parse("file:///C:/a/b");
        check_url(orvane::Url::parse(text, &*web));
        check_url(orvane::Url::parse(text, &*file));
    } else {
        check_url(orvane::Url::parse(text.substr(tab + 1), text.substr(0, tab)));
    }

    const auto pairs = orvane::form_urlencoded_parse(text);
    if (orvane::form_urlencoded_parse(orvane::form_urlencoded_serialize(pairs)) != pairs) __builtin_trap();
    return 0;
}
