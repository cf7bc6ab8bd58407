/*
 * Tests how LocalPageServer turns a request into a response. local_page_key normalises the path,
 * and the PageStore supplies the decompressed page and its hashes. Each nonce placeholder is
 * replaced by a fresh number, and the base policy gains the matching nonce and hash sources. The
 * embedded-page tests use the default nonce source and check only that nonces exist and differ.
 * The fixture tests pass counting_nonce, so the order of filling can be checked, and they cover
 * fallbacks, non-HTML files and a missing start page.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "context/content_security_policy.hpp"
#include "context/embedded_pages.hpp"
#include "context/local_page_path.hpp"
#include "context/local_page_server.hpp"
#include "fixture_pages.hpp"

namespace orvane {
namespace {

// connect-src has no origin here, so the tests can check that it passes through untouched.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; connect-src 'self'";

TEST(LocalPageKey, NormalisesTheRequestPath) {
    // Query and fragment are cut at whichever comes first: in /a.html#frag?not-query the fragment
    // starts first, so the ? begins no query. Only % followed by two hex digits is decoded. A
    // backslash becomes a slash, an empty path or a bare / means the start page, and a trailing
    // slash is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"?x=1", "/index.html"},
        {"index.html", "/index.html"},
        {"/index.html", "/index.html"},
        {"/update-pill.html?version=2.0.0&notes=a+b", "/update-pill.html"},
        {"update-pill.html#top", "/update-pill.html"},
        {"/a.html#frag?not-query", "/a.html"},
        {"/update%2Dpill.html", "/update-pill.html"},
        {"/caf%C3%A9.html", "/café.html"},
        {"/100%.html", "/100%.html"},      // not an escape: kept
        {"/bad%zz.html", "/bad%zz.html"},  // not an escape: kept
        {"/end%4", "/end%4"},
        {"dir\\page.html", "/dir/page.html"},
        {"/docs/", "/docs/"},
    };
    for (auto [in, expected] : cases) EXPECT_EQ(local_page_key(in), expected) << '"' << in << '"';
}

// Nonce sources that the tests can predict.
std::uint64_t counting_nonce() {
    // Static and shared by every test that passes it, so absolute values depend on test order. The
    // tests only compare nonces with each other.
    static std::uint64_t next = 1000;
    return next++;
}

std::vector<std::string> sources_of(const LocalPageResponse& r, std::string_view directive) {
    const auto policy = ContentSecurityPolicy::parse(r.content_security_policy);
    const auto* d = policy.find(directive);
    // A missing directive yields a marker list rather than an empty one, so it can't be mistaken
    // for a directive without sources.
    return d ? d->sources : std::vector<std::string>{"<absent>"};
}

std::string nonce_in_body(const std::string& body) {
    std::smatch m;
    // Returns the first style nonce in the body, or an empty string when no placeholder was
    // replaced with digits.
    std::regex re("<style nonce=\"([0-9]+)\">");
    return std::regex_search(body, m, re) ? m[1].str() : std::string();
}

class EmbeddedPagesServing : public ::testing::Test {
protected:
    PageStore store{embedded_page_table()};
    LocalPageServer server{store, std::string(kPolicy)};
};

TEST_F(EmbeddedPagesServing, EachPageCarriesItsOwnHashAndAFreshStyleNonce) {
    for (std::string_view path : {"/index.html", "/update-pill.html"}) {
        SCOPED_TRACE(std::string(path));
        // The page's first stored hash goes into script-src after the policy's own sources.
        // style-src instead gets the nonce that was written into the body.
        const std::string own_hash(store.csp_hashes(path).at(0).source);
        const auto r = server.serve(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->content_type, "text/html");
        const std::string nonce = nonce_in_body(r->body);
        ASSERT_FALSE(nonce.empty());
        EXPECT_EQ(sources_of(*r, "script-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'", own_hash}));
        EXPECT_EQ(sources_of(*r, "style-src"),
                  (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + nonce + "'"}));
        EXPECT_EQ(sources_of(*r, "default-src"), std::vector<std::string>{"'self'"});
        EXPECT_EQ(sources_of(*r, "connect-src"), std::vector<std::string>{"'self'"});
    }
    // One page's hash never appears in the other's policy.
    const auto index = server.serve("/index.html");
    const auto pill = server.serve("/update-pill.html");
    EXPECT_EQ(index->content_security_policy.find(store.csp_hashes("/update-pill.html")[0].source), std::string::npos);
    EXPECT_EQ(pill->content_security_policy.find(store.csp_hashes("/index.html")[0].source), std::string::npos);
}

TEST_F(EmbeddedPagesServing, TwoLoadsGetDifferentNonces) {
    const auto first = server.serve("/index.html");
    const auto second = server.serve("/index.html");
    ASSERT_TRUE(first && second);
    const std::string a = nonce_in_body(first->body);
    const std::string b = nonce_in_body(second->body);
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_NE(first->content_security_policy, second->content_security_policy);
    EXPECT_NE(first->content_security_policy.find("'nonce-" + a + "'"), std::string::npos);
    EXPECT_NE(second->content_security_policy.find("'nonce-" + b + "'"), std::string::npos);
}

TEST_F(EmbeddedPagesServing, QueryIsNotPartOfTheKey) {
    const auto plain = server.serve("/update-pill.html");
    const auto with_query = server.serve("update-pill.html?version=2.0.0&notes=Correctifs+divers");
    ASSERT_TRUE(plain && with_query);
    // Same page apart from the nonce.
    EXPECT_EQ(std::regex_replace(plain->body, std::regex("nonce=\"[0-9]+\""), ""),
              std::regex_replace(with_query->body, std::regex("nonce=\"[0-9]+\""), ""));
    EXPECT_EQ(sources_of(*with_query, "script-src"), sources_of(*plain, "script-src"));
}

TEST_F(EmbeddedPagesServing, EmptyPathServesTheStartPage) {
    const auto r = server.serve("");
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("Connexion à Orvane…"), std::string::npos);
    EXPECT_NE(r->content_security_policy.find(store.csp_hashes("/index.html")[0].source), std::string::npos);
}

TEST(LocalPageServer, EveryPlaceholderOccurrenceGetsItsOwnNonceInOrder) {
    test::FixturePages fixture;
    const LocalPageServer server(PageStore(fixture.table()), std::string(kPolicy), &counting_nonce);
    const auto r = server.serve("/multi.html");
    ASSERT_TRUE(r);
    // Script placeholders are filled first, then the style ones.
    const std::regex re("nonce=\"([0-9]+)\"");
    std::vector<std::string> in_body;
    for (auto it = std::sregex_iterator(r->body.begin(), r->body.end(), re); it != std::sregex_iterator(); ++it) {
        in_body.push_back((*it)[1].str());
    }
    ASSERT_EQ(in_body.size(), 3u);
    // In body order the multi page has two style placeholders and then the script one. Yet the
    // script placeholder got the first nonce s, and the style ones got s + 1 and s + 2. For
    // example, with s = 1005 the body reads 1006, 1007, 1005.
    const std::string s = in_body[2], y1 = in_body[0], y2 = in_body[1];
    EXPECT_EQ(std::stoull(y1), std::stoull(s) + 1);
    EXPECT_EQ(std::stoull(y2), std::stoull(s) + 2);
    // Nonces come before hashes, and the page's style hash goes to style-src, not script-src.
    EXPECT_EQ(sources_of(*r, "script-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + s + "'", "'sha256-multi-script'"}));
    EXPECT_EQ(sources_of(*r, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + y1 + "'",
                                                                     "'nonce-" + y2 + "'", "'sha256-multi-style'"}));
}

TEST(LocalPageServer, PolicyWithoutTheDirectivesGetsThemCreated) {
    test::FixturePages fixture;
    const LocalPageServer server(PageStore(fixture.table()), "default-src 'self'", &counting_nonce);
    const auto r = server.serve("/guide.html");
    ASSERT_TRUE(r);
    // The guide page has no nonce placeholders, so only script-src is created, holding 'self' and
    // the hash. style-src stays absent because nothing is added to it.
    EXPECT_EQ(r->content_security_policy, "default-src 'self'; script-src 'self' 'sha256-guide'");
}

TEST(LocalPageServer, FallsBackForPathsTheTableDoesNotHold) {
    test::FixturePages fixture;
    const LocalPageServer server(PageStore(fixture.table()), std::string(kPolicy), &counting_nonce);
    struct Case {
        const char* request;
        const char* served_body_part;
    };
    // Fallbacks are tried in this order: the path plus .html, then the path as a folder with
    // index.html, then the start page.
    const Case cases[] = {
        {"/guide", "guide()"},           // path + ".html"
        {"/docs", "docs index"},         // path + "/index.html"
        {"/nowhere", "index()"},         // "/index.html"
        {"/nowhere/deeper.js", "index()"},
        {"/broken.html", "index()"},     // a corrupt stream counts as absent
    };
    for (const Case& c : cases) {
        const auto r = server.serve(c.request);
        ASSERT_TRUE(r) << c.request;
        EXPECT_NE(r->body.find(c.served_body_part), std::string::npos) << c.request;
    }
    // The fallback page gets its own hash, not the requested path's.
    EXPECT_NE(server.serve("/nowhere")->content_security_policy.find("'sha256-index'"), std::string::npos);
    // A non-HTML key keeps its bytes and gets no policy.
    const auto data = server.serve("/data.bin");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->content_type, "application/octet-stream");
    EXPECT_EQ(data->body, "\x01\x02 __ORVANE_STYLE_NONCE__");
    EXPECT_TRUE(data->content_security_policy.empty());
}

TEST(LocalPageServer, NothingServesWhenEvenTheStartPageIsAbsent) {
    test::FixturePages fixture;
    // With the start page hidden, paths that would fall back to it get no response, while /guide
    // still resolves through its .html fallback.
    const LocalPageServer server(PageStore(fixture.table(false, /*with_index=*/false)), std::string(kPolicy));
    EXPECT_FALSE(server.serve("/nowhere"));
    EXPECT_FALSE(server.serve("/broken.html"));
    EXPECT_FALSE(server.serve(""));
    EXPECT_TRUE(server.serve("/guide"));
}

}  // namespace
}  // namespace orvane
