#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/page_table.hpp"

namespace orvane {

// The embedded pages as the shell reads them. Holds only the table's
// references; every look-up decompresses afresh and nothing is cached.
class PageStore {
public:
    explicit PageStore(PageTable table) noexcept : table_(table) {}

    // The page's plain bytes, or nothing when the path is absent or its
    // stream does not decompress.
    std::optional<std::string> get(std::string_view path) const;

    // (path, stored bytes) in table order.
    std::span<const AssetEntry> entries() const noexcept { return table_.assets.entries(); }

    // The global hashes, then the page's own (none for an absent path).
    std::vector<CspHash> csp_hashes(std::string_view path) const;

private:
    PageTable table_;
};

// Decompresses one Brotli stream into a buffer whose first capacity is the
// stored size. A corrupt, truncated or over-long stream gives nothing.
std::optional<std::string> decompress_page(std::span<const std::uint8_t> stored);

}  // namespace orvane
