#include "platform/codec/local_page_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane {
namespace {

// One rule for the page server and the bridge: exactly the local origin.
TEST(LocalPageUrl, IsExactlyTheLocalOriginThenAPathQueryOrFragment) {
    struct Case {
        const char* url;
        // std::nullopt means the URL is refused; an empty string means the origin with nothing
        // after it.
        std::optional<std::string> target;
    } cases[] = {
        {"shell://localhost", ""},
        {"shell://localhost/", "/"},
        {"shell://localhost/index.html?x=1#top", "/index.html?x=1#top"},
        {"shell://localhost?x", "?x"},
        {"shell://localhost#f", "#f"},
        {"shell://localhost:8080/index.html", std::nullopt},
        {"shell://localhost:/index.html", std::nullopt},
        {"shell://user@localhost/index.html", std::nullopt},
        {"shell://user:pw@localhost/", std::nullopt},
        {"shell://localhost.example/", std::nullopt},
        {"shell://localhostx/", std::nullopt},
        {"shell://127.0.0.1/", std::nullopt},
        {"shells://localhost/", std::nullopt},
        {"http://localhost/", std::nullopt},
        {"https://orvane.fr/dashboard", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto target = local_page_target(c.url);
        // *target is put in a std::optional<std::string> so that it compares with the expected
        // optional as the same type.
        EXPECT_EQ(target ? std::optional<std::string>(*target) : std::nullopt, c.target) << c.url;
        // The two functions must agree: a URL is a local page exactly when a target is found for
        // it.
        EXPECT_EQ(is_local_page_url(c.url), c.target.has_value()) << c.url;
    }
}

}  // namespace
}  // namespace orvane
