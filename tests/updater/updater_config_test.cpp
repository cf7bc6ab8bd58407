/*
 * These tests cover `parse_updater_config` on JSON values. A well-formed object must yield its
 * endpoint list and key unchanged. A missing key, a wrongly typed or null value, an extra
 * "dangerousInsecureTransport" key, or a top-level array must each give an error.
 */
#include "updater/updater_config.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(UpdaterConfig, ReadsEndpointsAndKey) {
    auto config = parse_updater_config(nlohmann::json::parse(
        R"({"endpoints": ["https://releases.example/updater.json"], "pubkey": "a2V5"})"));
    // ASSERT stops the test before `config->` is dereferenced on failure, and prints the parser's
    // message.
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->endpoints, std::vector<std::string>{"https://releases.example/updater.json"});
    EXPECT_EQ(config->pubkey, "a2V5");
}

TEST(UpdaterConfig, RefusesWhatItCannotHonour) {
    for (const char* text : {
             R"({"pubkey": "a2V5"})",
             R"({"endpoints": ["https://r.example/u.json"]})",
             R"({"endpoints": "https://r.example/u.json", "pubkey": "a2V5"})",
             R"({"endpoints": [7], "pubkey": "a2V5"})",
             R"({"endpoints": ["https://r.example/u.json"], "pubkey": null})",
             R"({"endpoints": ["https://r.example/u.json"], "pubkey": "a2V5", "dangerousInsecureTransport": true})",
             R"(["https://r.example/u.json"])",
         }) {
        // The offending text is printed so a failing case can be identified.
        EXPECT_FALSE(parse_updater_config(nlohmann::json::parse(text))) << text;
    }
}

}  // namespace
}  // namespace orvane
