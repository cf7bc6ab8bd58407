/*
 * Builds a PageTable from six Brotli-compressed fixtures for the server and store tests. Each
 * position in kFixturePaths is the index that fixture_index returns, and both the asset entries
 * and the per-page hash lists are looked up by that index. The three arrays must therefore keep
 * the same order. table() chooses whether the global hash list is included and whether the start
 * page can be found.
 */
#pragma once

// A small page table made at test time: pages with several placeholders, a
// folder index, a non-HTML file and a corrupt stream.

#include <array>
#include <string_view>
#include <vector>

#include "context/page_table.hpp"
#include "page_test_support.hpp"

namespace orvane::test {

inline constexpr std::array<std::string_view, 6> kFixturePaths = {
    "/index.html", "/multi.html", "/guide.html", "/docs/index.html", "/data.bin", "/broken.html",
};

inline constexpr std::string_view kFixtureIndex =
    "<style nonce=\"__ORVANE_STYLE_NONCE__\"></style><script>index()</script>";
inline constexpr std::string_view kFixtureMulti =
    "<style nonce=\"__ORVANE_STYLE_NONCE__\"></style><p nonce=\"__ORVANE_STYLE_NONCE__\"></p>"
    "<script nonce=\"__ORVANE_SCRIPT_NONCE__\">multi()</script>";

inline constexpr CspHash kIndexHashes[] = {{CspHashKind::script, "'sha256-index'"}};
inline constexpr CspHash kMultiHashes[] = {{CspHashKind::script, "'sha256-multi-script'"},
                                           {CspHashKind::style, "'sha256-multi-style'"}};
inline constexpr CspHash kGuideHashes[] = {{CspHashKind::script, "'sha256-guide'"}};
inline constexpr CspHash kGlobalHashes[] = {{CspHashKind::script, "'sha256-global'"}};

// A linear search over the six paths. Any other path, including unnormalised spellings, maps to
// kAbsentPath.
inline constexpr std::size_t fixture_index(std::string_view path) noexcept {
    for (std::size_t i = 0; i < kFixturePaths.size(); ++i) {
        if (kFixturePaths[i] == path) return i;
    }
    return kAbsentPath;
}

struct FixturePages {
    // Declared before entries, so these vectors are initialised first and are ready when entries
    // is built from them.
    std::vector<std::uint8_t> index = brotli(kFixtureIndex);
    std::vector<std::uint8_t> multi = brotli(kFixtureMulti);
    std::vector<std::uint8_t> guide = brotli("<script>guide()</script>");
    std::vector<std::uint8_t> docs = brotli("docs index");
    // Carries the style placeholder, so tests can check that a non-HTML file is served without
    // substitution.
    std::vector<std::uint8_t> data = brotli("\x01\x02 __ORVANE_STYLE_NONCE__");
    std::vector<std::uint8_t> broken = [] {
        auto b = brotli("<script>broken()</script> and enough text to corrupt the middle of");
        // Dropping the last three bytes leaves an incomplete stream, which the store must treat as
        // absent.
        b.resize(b.size() - 3);  // truncated stream
        return b;
    }();
    std::array<AssetEntry, 6> entries = {{
        {kFixturePaths[0], index},
        {kFixturePaths[1], multi},
        {kFixturePaths[2], guide},
        {kFixturePaths[3], docs},
        {kFixturePaths[4], data},
        {kFixturePaths[5], broken},
    }};
    std::array<PageHashList, 6> hashes = {{
        {kFixturePaths[0], kIndexHashes},
        {kFixturePaths[1], kMultiHashes},
        {kFixturePaths[2], kGuideHashes},
        {kFixturePaths[3], {}},
        {kFixturePaths[4], {}},
        {kFixturePaths[5], {}},
    }};

    // `with_index` false leaves "/index.html" out of the look-up.
    PageTable table(bool with_global = false, bool with_index = true) const {
        // The same index function serves both the assets and the page hashes, so hiding
        // /index.html hides its hashes too.
        PathIndexFn index_fn = with_index ? &fixture_index : &fixture_index_without_root;
        return PageTable{AssetTable(entries, index_fn),
                         with_global ? std::span<const CspHash>(kGlobalHashes) : std::span<const CspHash>(),
                         PageCspHashes(hashes, index_fn)};
    }

    // Used when with_index is false, which makes the final start-page fallback fail.
    static std::size_t fixture_index_without_root(std::string_view path) noexcept {
        return path == "/index.html" ? kAbsentPath : fixture_index(path);
    }
};

}  // namespace orvane::test
