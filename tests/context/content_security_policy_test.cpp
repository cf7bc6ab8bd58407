/*
 * Tests how a content security policy is parsed and written back, and how add_page_sources adds
 * nonces and hashes to one named directive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/content_security_policy.hpp"

namespace orvane {
namespace {

TEST(ContentSecurityPolicy, ParsesAndWritesBack) {
    // Extra spaces, a tab and an empty ;; segment are all tolerated. A directive with no sources
    // is kept, and writing back joins directives with "; " and sources with single spaces.
    const auto policy = ContentSecurityPolicy::parse("  default-src 'self' ;script-src  'self'\t'unsafe-inline';; img-src;");
    ASSERT_EQ(policy.directives().size(), 3u);
    EXPECT_EQ(policy.find("script-src")->sources, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    EXPECT_TRUE(policy.find("img-src")->sources.empty());
    EXPECT_EQ(policy.find("style-src"), nullptr);
    EXPECT_EQ(policy.to_string(), "default-src 'self'; script-src 'self' 'unsafe-inline'; img-src");
    EXPECT_EQ(ContentSecurityPolicy::parse("").to_string(), "");
}

TEST(AddPageSources, CompletesOneDirective) {
    struct Case {
        const char* name;
        const char* policy;
        std::vector<std::string> nonces;
        std::vector<std::string_view> hashes;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"nothing to add leaves even a missing directive alone", "default-src 'self'", {}, {},
         "default-src 'self'"},
        {"nonces, then hashes, after the existing sources", "style-src 'self' 'unsafe-inline'", {"1", "22"},
         {"'sha256-x'"}, "style-src 'self' 'unsafe-inline' 'nonce-1' 'nonce-22' 'sha256-x'"},
        {"'self' added when missing", "style-src 'unsafe-inline'", {"7"}, {},
         "style-src 'unsafe-inline' 'self' 'nonce-7'"},
        {"missing directive created at the end", "default-src 'self'", {}, {"'sha256-y'"},
         "default-src 'self'; style-src 'self' 'sha256-y'"},
    };
    for (const Case& c : cases) {
        auto policy = ContentSecurityPolicy::parse(c.policy);
        // Nonces become 'nonce-N' and come before hashes. 'self' is inserted only when something
        // is added, and a missing directive is created at the end.
        add_page_sources(policy, "style-src", c.nonces, c.hashes);
        EXPECT_EQ(policy.to_string(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orvane
