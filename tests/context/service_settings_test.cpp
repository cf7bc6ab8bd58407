// The one reader of the configuration's service settings.

#include "context/service_settings.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// The result converts to false on failure and then carries error().message; values are kept as
// given, so "a2V5" is not decoded.
TEST(UpdaterSettings, ReadsEndpointsAndKey) {
    auto config = read_updater_settings(nlohmann::json::parse(
        R"({"endpoints": ["https://releases.example/updater.json"], "pubkey": "a2V5"})"));
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->endpoints, std::vector<std::string>{"https://releases.example/updater.json"});
    EXPECT_EQ(config->pubkey, "a2V5");
}

// Each input breaks one rule: no endpoints, no pubkey, endpoints not an array, a non-string
// endpoint, a null pubkey, the insecure-transport flag, or a top-level array.
TEST(UpdaterSettings, RefusesWhatItCannotHonour) {
    for (const char* text : {
             R"({"pubkey": "a2V5"})",
             R"({"endpoints": ["https://r.example/u.json"]})",
             R"({"endpoints": "https://r.example/u.json", "pubkey": "a2V5"})",
             R"({"endpoints": [7], "pubkey": "a2V5"})",
             R"({"endpoints": ["https://r.example/u.json"], "pubkey": null})",
             R"({"endpoints": ["https://r.example/u.json"], "pubkey": "a2V5", "dangerousInsecureTransport": true})",
             R"(["https://r.example/u.json"])",
         }) {
        EXPECT_FALSE(read_updater_settings(nlohmann::json::parse(text))) << text;
    }
}

TEST(DeepLinkConfiguration, ReadsTheSchemesAndRefusesOtherShapes) {
    using nlohmann::json;
    // The schemes sit under deep-link, then desktop, then schemes; with no "updater" key, updater
    // stays empty.
    auto schemes = read_service_settings(json{{"deep-link", {{"desktop", {{"schemes", {"orvane"}}}}}}});
    ASSERT_TRUE(schemes);
    ASSERT_TRUE(schemes->deep_link);
    EXPECT_EQ(schemes->deep_link->schemes, std::vector<std::string>{"orvane"});
    EXPECT_FALSE(schemes->updater);
    // An empty object and a JSON null are both accepted and give no deep-link settings.
    EXPECT_FALSE(read_service_settings(json::object()).value().deep_link);
    EXPECT_FALSE(read_service_settings(json()).value().deep_link);
    // Refused shapes: deep-link as a string, schemes as a string, a non-string scheme, an empty
    // scheme name, and "mobile" in place of "desktop".
    for (const json& bad : {json{{"deep-link", "orvane"}},
                            json{{"deep-link", {{"desktop", {{"schemes", "orvane"}}}}}},
                            json{{"deep-link", {{"desktop", {{"schemes", {1}}}}}}},
                            json{{"deep-link", {{"desktop", {{"schemes", {""}}}}}}},
                            json{{"deep-link", {{"mobile", json::object()}}}}}) {
        EXPECT_FALSE(read_service_settings(bad)) << bad.dump();
    }
}

TEST(ServiceSettings, AMalformedUpdaterValueIsAnErrorAndAMissingOneGivesNoSettings) {
    using nlohmann::json;
    // An updater section without a pubkey makes the whole read fail instead of dropping only the
    // updater.
    EXPECT_FALSE(read_service_settings(json{{"updater", {{"endpoints", {"https://r.example/u.json"}}}}}));
    auto none = read_service_settings(json{{"deep-link", {{"desktop", {{"schemes", {"orvane"}}}}}}});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->updater);
    auto both = read_service_settings(json{{"updater", {{"endpoints", {"https://r.example/u.json"}}, {"pubkey", "a2V5"}}}});
    ASSERT_TRUE(both);
    // UpdaterSettings is built in aggregate order, endpoints first and pubkey second, and is
    // compared by value.
    EXPECT_EQ(both->updater, (UpdaterSettings{{"https://r.example/u.json"}, "a2V5"}));
}

}  // namespace
}  // namespace orvane
