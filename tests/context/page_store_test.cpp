/*
 * Tests the embedded page table and the PageStore that decompresses it: the two built-in pages,
 * exact-path lookup at table level, rejection of corrupt Brotli streams, large expansion ratios,
 * and the order in which global and per-page CSP hashes are combined. Each hash is checked by
 * recomputing SHA-256 over the inline script of the decompressed page.
 */
#include <gtest/gtest.h>

#include <string>

#include "context/embedded_pages.hpp"
#include "context/page_placeholders.hpp"
#include "context/page_store.hpp"
#include "fixture_pages.hpp"
#include "page_test_support.hpp"

namespace orvane {
namespace {

TEST(EmbeddedPageTable, HoldsTheTwoPagesInOrderEachWithItsOwnScriptHash) {
    const PageTable table = embedded_page_table();
    ASSERT_EQ(table.assets.entries().size(), 2u);
    EXPECT_EQ(table.assets.entries()[0].path, "/index.html");
    EXPECT_EQ(table.assets.entries()[1].path, "/update-pill.html");
    EXPECT_TRUE(table.global_hashes.empty());

    const PageStore store(table);
    for (const AssetEntry& entry : store.entries()) {
        SCOPED_TRACE(std::string(entry.path));
        const auto page = store.get(entry.path);
        ASSERT_TRUE(page);
        // Stored bytes smaller than the decompressed page show that entries hold compressed data.
        EXPECT_LT(entry.stored.size(), page->size());
        // Recomputed here over the script exactly as stored.
        const std::string script = test::inline_script(*page);
        ASSERT_FALSE(script.empty());
        const std::vector<CspHash> hashes = store.csp_hashes(entry.path);
        ASSERT_EQ(hashes.size(), 1u);
        EXPECT_EQ(hashes[0].kind, CspHashKind::script);
        EXPECT_EQ(hashes[0].source, test::sha256_source(script));
        // 53 characters: "'sha256-" (8), then 44 base64 characters for the 32-byte digest, then
        // the closing quote.
        EXPECT_EQ(hashes[0].source.size(), 53u);
        // Exactly one style-nonce placeholder; no script-nonce placeholder.
        EXPECT_EQ(test::count(*page, kStyleNoncePlaceholder), 1u);
        EXPECT_EQ(test::count(*page, kScriptNoncePlaceholder), 0u);
        // The origin placeholder is already replaced in the page as stored.
        EXPECT_EQ(test::count(*page, kWorkspaceOriginPlaceholder), 0u);
    }
    EXPECT_NE(store.csp_hashes("/index.html")[0], store.csp_hashes("/update-pill.html")[0]);
}

TEST(EmbeddedPageTable, LooksUpOnlyExactPaths) {
    const PageTable table = embedded_page_table();
    EXPECT_NE(table.assets.find("/index.html"), nullptr);
    EXPECT_NE(table.assets.find("/update-pill.html"), nullptr);
    // The table does no normalisation: leading slash, case, trailing space, extension and query
    // must all match exactly. local_page_key does that work for the server.
    for (const char* path : {"", "/", "index.html", "/INDEX.html", "/index.html ", "/index.htm", "/update-pill",
                             "/update-pill.html?version=2"}) {
        EXPECT_EQ(table.assets.find(path), nullptr) << path;
        EXPECT_TRUE(table.page_hashes.find(path).empty()) << path;
    }
}

TEST(StartPage, CarriesTheBuiltInOriginAndTheFrenchTexts) {
    const auto page = PageStore(embedded_page_table()).get("/index.html");
    ASSERT_TRUE(page);
    const std::string script = test::inline_script(*page);
    // Relies on ORVANE_TEST_ORIGIN being a string literal, so that it joins the surrounding
    // literals.
    EXPECT_NE(script.find("const ORIGIN = \"" ORVANE_TEST_ORIGIN "\";"), std::string::npos);
    for (const char* text : {"<html lang=\"fr\">", "<title>Orvane</title>", "Connexion à Orvane…",
                             "Ouverture de votre espace cabinet.", "Orvane est injoignable",
                             "Vérifiez la connexion à Internet, puis réessayez.", "Réessayer",
                             "<button id=\"retry\" type=\"button\" hidden>", "\"/api/health\"", "\"open_app\"",
                             "\"/dashboard?source=desktop\"", "viewBox=\"0 0 512 512\" width=\"44\" height=\"44\""}) {
        EXPECT_NE(page->find(text), std::string::npos) << text;
    }
}

TEST(PageStore, CorruptOrTruncatedStreamIsAbsent) {
    const std::vector<std::uint8_t> good = test::brotli("<p>une page assez longue pour être compressée</p>");
    ASSERT_EQ(decompress_page(good), "<p>une page assez longue pour être compressée</p>");

    std::vector<std::uint8_t> flipped = good;
    flipped[flipped.size() / 2] ^= 0xFF;
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    const std::vector<std::uint8_t> garbage = {'h', 'e', 'l', 'l', 'o'};

    EXPECT_FALSE(decompress_page(truncated));
    // An extra byte after a complete stream also fails, so the input must end exactly where the
    // stream does.
    EXPECT_FALSE(decompress_page(trailing));
    EXPECT_FALSE(decompress_page(garbage));
    EXPECT_FALSE(decompress_page({}));
    // A flipped byte may still decode, but never to the original text.
    EXPECT_NE(decompress_page(flipped), decompress_page(good));

    test::FixturePages fixture;
    const PageStore store(fixture.table());
    EXPECT_FALSE(store.get("/broken.html"));
    EXPECT_TRUE(store.get("/guide.html"));
}

TEST(PageStore, DecompressesPagesLargerThanManyTimesTheirStoredSize) {
    const std::string big(200'000, 'a');
    const auto stored = test::brotli(big);
    // The stored form is over 2000 times smaller than its output, so the output size can't be
    // bounded by a small multiple of the stored size.
    ASSERT_LT(stored.size(), 100u);
    EXPECT_EQ(decompress_page(stored), big);
}

TEST(PageStore, HashesAreTheGlobalListThenThePagesOwn) {
    test::FixturePages fixture;
    const PageStore store(fixture.table(/*with_global=*/true));
    // Global hashes come first, then the page's own. A path with no entry still gets the global
    // list.
    EXPECT_EQ(store.csp_hashes("/guide.html"),
              (std::vector<CspHash>{{CspHashKind::script, "'sha256-global'"}, {CspHashKind::script, "'sha256-guide'"}}));
    EXPECT_EQ(store.csp_hashes("/absent.html"), (std::vector<CspHash>{{CspHashKind::script, "'sha256-global'"}}));
}

}  // namespace
}  // namespace orvane
