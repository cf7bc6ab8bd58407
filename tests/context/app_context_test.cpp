/*
 * Checks the application context built from the embedded page table against the values CMake
 * compiled into this binary: identity and lists, plugin configuration, content security policy,
 * package version and the shell context made from it. The origin, update endpoint and public key
 * arrive as ORVANE_TEST_* macros, so most assertions hold for any configured values. Only the
 * length test depends on the production ones, and it skips otherwise. AppContextTest builds a
 * fresh context for each test, and the free tests build their own when the environment must change
 * first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "context/build_app_context.hpp"
#include "context/content_security_policy.hpp"
#include "context/default_window_icon.hpp"
#include "context/embedded_pages.hpp"
#include "context/make_shell_context.hpp"

// The values this test binary was built with (the production variant's cache
// values) and the production defaults, passed in by CMake.
#ifndef ORVANE_TEST_ORIGIN
#error "ORVANE_TEST_ORIGIN must be defined"
#endif

namespace orvane {
namespace {

constexpr std::string_view kOrigin = ORVANE_TEST_ORIGIN;
constexpr std::string_view kEndpoint = ORVANE_TEST_ENDPOINT;
constexpr std::string_view kPubkey = ORVANE_TEST_PUBKEY;

// True only when all three built-in values equal their production defaults, which the exact-length
// test depends on.
bool built_with_production_values() {
    return kOrigin == ORVANE_TEST_PRODUCTION_ORIGIN && kEndpoint == ORVANE_TEST_PRODUCTION_ENDPOINT &&
           kPubkey == ORVANE_TEST_PRODUCTION_PUBKEY;
}

class AppContextTest : public ::testing::Test {
protected:
    AppContext context = build_app_context(embedded_page_table());
};

TEST_F(AppContextTest, IdentityAndLists) {
    const AppConfig& c = context.config;
    EXPECT_EQ(c.product_name, "Orvane");
    EXPECT_EQ(c.version, "1.2.3");
    EXPECT_EQ(c.identifier, "com.brisko.orvane");
    // Compared as whole vectors, so order and count matter as well as membership.
    EXPECT_EQ(c.capabilities, (std::vector<std::string>{"default", "remote", "update-pill"}));
    EXPECT_EQ(c.frontend_dist, std::filesystem::path("../dist"));
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                        "icons/icon.icns", "icons/icon.ico"}));
}

TEST_F(AppContextTest, PluginConfigHoldsExactlyTheTwoServices) {
    const nlohmann::json expected = {
        {"deep-link", {{"desktop", {{"schemes", {"orvane"}}}}}},
        {"updater", {{"endpoints", {std::string(kEndpoint)}}, {"pubkey", std::string(kPubkey)}}},
    };
    EXPECT_EQ(context.config.plugin_config, expected);
    // Comparing the serialised text as well pins the compact form and the key order.
    // nlohmann::json's default object sorts its keys, so deep-link comes before updater.
    EXPECT_EQ(context.config.plugin_config.dump(),
              R"({"deep-link":{"desktop":{"schemes":["orvane"]}},"updater":{"endpoints":[")" + std::string(kEndpoint) +
                  R"("],"pubkey":")" + std::string(kPubkey) + R"("}})");
}

TEST_F(AppContextTest, PolicyNamesTheIpcChannelAndTheBuiltInOrigin) {
    const std::string expected = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
                                 "'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost " +
                                 std::string(kOrigin);
    EXPECT_EQ(context.config.csp, expected);
    // Four directives, and writing the parsed policy back gives the same text, so the configured
    // policy is already in the parser's canonical spacing.
    const auto policy = ContentSecurityPolicy::parse(context.config.csp);
    ASSERT_EQ(policy.directives().size(), 4u);
    EXPECT_EQ(policy.to_string(), context.config.csp);
}

TEST_F(AppContextTest, PolicyIs151CharactersWithTheProductionValues) {
    if (!built_with_production_values()) GTEST_SKIP() << "configured with non-production built-in values";
    // The fixed part, up to and including the space before the origin, is 20 + 35 + 34 + 45 = 134
    // characters. So 151 holds exactly when the origin is 17 characters, as the next line checks.
    EXPECT_EQ(context.config.csp.size(), 151u);
    EXPECT_EQ(std::string_view(ORVANE_TEST_PRODUCTION_ORIGIN).size(), 17u);
    EXPECT_EQ(std::string_view(ORVANE_TEST_PRODUCTION_ENDPOINT).size(), 40u);
    EXPECT_EQ(std::string_view(ORVANE_TEST_PRODUCTION_PUBKEY).size(), 152u);
}

// The variable is set only around the build and cleared at once, so later tests in the process see
// a clean environment. The policy must still end with the compiled-in origin.
TEST(AppContextOverride, EnvironmentOriginDoesNotReachTheContext) {
    ::setenv("ORVANE_DESKTOP_ORIGIN", "https://elsewhere.example:8443", 1);
    AppContext context = build_app_context(embedded_page_table());
    ::unsetenv("ORVANE_DESKTOP_ORIGIN");
    EXPECT_EQ(context.config.csp.find("elsewhere"), std::string::npos);
    EXPECT_TRUE(context.config.csp.ends_with(" " + std::string(kOrigin)));

    // A served page keeps connect-src and default-src exactly as configured.
    const auto response = make_shell_context(std::move(context)).pages->serve("/index.html");
    ASSERT_TRUE(response);
    const auto policy = ContentSecurityPolicy::parse(response->content_security_policy);
    ASSERT_NE(policy.find("connect-src"), nullptr);
    EXPECT_EQ(policy.find("connect-src")->sources,
              (std::vector<std::string>{"'self'", "ipc:", "http://ipc.localhost", std::string(kOrigin)}));
    EXPECT_EQ(policy.find("default-src")->sources, std::vector<std::string>{"'self'"});
}

TEST_F(AppContextTest, PackageInfo) {
    const AppPackageInfo& p = context.package_info;
    EXPECT_EQ(p.name, "Orvane");
    EXPECT_EQ(p.package_name, "orvane-desktop");
    EXPECT_TRUE(p.authors.empty());
    EXPECT_TRUE(p.description.empty());
    EXPECT_EQ(p.version, *parse_semver("1.2.3"));
    EXPECT_TRUE(p.version.pre.empty());
    EXPECT_TRUE(p.version.build.empty());
    // The product name, the package name and the URL scheme all differ.
    EXPECT_NE(p.name, p.package_name);
    EXPECT_NE(p.name, context.config.plugin_config["deep-link"]["desktop"]["schemes"][0].get<std::string>());
}

TEST_F(AppContextTest, PackageVersionIsOlderThanAnyHigherNumber) {
    // 1.2.10 checks that the patch number is compared as a number, not as text. 1.2.3-rc.1 ranks
    // below 1.2.3 because a pre-release precedes its release.
    for (const char* newer : {"1.2.4", "1.3.0", "2.0.0", "1.2.10"}) {
        EXPECT_EQ(semver_precedence(context.package_info.version, *parse_semver(newer)), std::strong_ordering::less)
            << newer;
    }
    for (const char* older : {"1.2.2", "1.2.3-rc.1", "0.9.9"}) {
        EXPECT_EQ(semver_precedence(context.package_info.version, *parse_semver(older)), std::strong_ordering::greater)
            << older;
    }
}

TEST(PackageInfo, UnparsableVersionIsFatal) {
    // A missing patch number and an empty pre-release after the dash are both rejected by
    // throwing.
    EXPECT_THROW(build_package_info("1.2"), ContextBuildError);
    EXPECT_THROW(build_package_info("1.2.3-"), ContextBuildError);
    EXPECT_NO_THROW(build_package_info("1.2.3"));
}

TEST_F(AppContextTest, ShellContextCarriesIdentityServicesAndPages) {
    // Built apart from the fixture's context, so the later comparison of updater settings shows
    // that two builds give equal settings.
    const ShellContext shell = make_shell_context(build_app_context(embedded_page_table()));
    EXPECT_EQ(shell.product_name, "Orvane");
    EXPECT_EQ(shell.package_info.version, *parse_semver("1.2.3"));
    EXPECT_EQ(shell.identifier, "com.brisko.orvane");
    // The configuration's settings, read once and typed.
    EXPECT_EQ(shell.settings.deep_link, (DeepLinkSettings{{"orvane"}}));
    EXPECT_EQ(shell.settings.updater, (UpdaterSettings{{ORVANE_TEST_ENDPOINT}, ORVANE_TEST_PUBKEY}));
    EXPECT_EQ(context.settings.updater, shell.settings.updater);
    ASSERT_NE(shell.grants, nullptr);
    EXPECT_EQ(shell.grants->global_scope_allowed("opener").size(), 4u);
    EXPECT_FALSE(shell.default_window_icon.has_value());
    // Equal data pointers show the shell refers to the same icon bytes rather than to a copy.
    EXPECT_EQ(shell.default_window_icon_png.data(), default_window_icon_png().data());
    EXPECT_EQ(shell.default_window_icon_png.size(), default_window_icon_png().size());
    ASSERT_NE(shell.pages, nullptr);
    const auto page = shell.pages->serve("index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<title>Orvane</title>"), std::string::npos);
}

TEST(DefaultWindowIcon, IsThe32PixelPng) {
    const auto png = default_window_icon_png();
    // More than 33 bytes means the 8-byte signature plus the whole 25-byte IHDR chunk: length,
    // type, 13 data bytes and CRC.
    ASSERT_GT(png.size(), 33u);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    auto be32 = [&](std::size_t at) {
        // Reads a big-endian 32-bit value, as PNG stores them. The width sits at offset 16, after
        // the signature (8), the chunk length (4) and the chunk type (4).
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
               std::uint32_t{png[at + 3]};
    };
    EXPECT_EQ(be32(16), 32u);  // IHDR width
    EXPECT_EQ(be32(20), 32u);  // IHDR height
    // Byte 24 is the bit depth, so byte 25 is the colour type.
    EXPECT_EQ(png[25], 6);     // colour type: RGBA
}

}  // namespace
}  // namespace orvane
