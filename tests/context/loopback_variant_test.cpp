// Linked against the test variant built from loopback values in the same
// configure as the production one.

#include <gtest/gtest.h>

#include "context/build_app_context.hpp"
#include "context/embedded_pages.hpp"
#include "context/make_shell_context.hpp"
#include "page_test_support.hpp"

namespace orvane {
namespace {

// The loopback variant's origin, update endpoint and key must appear in the policy and the plugin
// configuration, with the same connect-src layout as production.
TEST(LoopbackVariant, CarriesItsOwnValuesEverywhere) {
    const AppContext context = build_app_context(embedded_page_table());
    EXPECT_EQ(builtin_values().workspace_origin, "http://127.0.0.1:47831");
    EXPECT_EQ(context.config.csp,
              "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
              "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:47831");
    EXPECT_EQ(context.config.plugin_config["updater"]["endpoints"],
              nlohmann::json::array({"http://127.0.0.1:47832/updater.json"}));
    EXPECT_EQ(context.config.plugin_config["updater"]["pubkey"], std::string(builtin_values().update_pubkey));
}

// The stored start-page hash must equal one recomputed over its script with the loopback origin
// already in it. The served policy must carry both that hash and the loopback origin in
// connect-src.
TEST(LoopbackVariant, StartPageProbesTheLoopbackOriginUnderItsOwnHash) {
    const PageStore store(embedded_page_table());
    const auto page = store.get("/index.html");
    ASSERT_TRUE(page);
    const std::string script = test::inline_script(*page);
    EXPECT_NE(script.find("const ORIGIN = \"http://127.0.0.1:47831\";"), std::string::npos);
    EXPECT_EQ(store.csp_hashes("/index.html").at(0).source, test::sha256_source(script));

    // Served through the shell context with path /, which normalises to the start page.
    const auto served = make_shell_context(build_app_context(embedded_page_table())).pages->serve("/");
    ASSERT_TRUE(served);
    EXPECT_NE(served->content_security_policy.find(test::sha256_source(script)), std::string::npos);
    EXPECT_NE(served->content_security_policy.find("connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:47831"),
              std::string::npos);
}

}  // namespace
}  // namespace orvane
