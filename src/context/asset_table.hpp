#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "context/path_index.hpp"

namespace orvane {

// One stored page: its rooted URL path and its Brotli stream.
struct AssetEntry {
    std::string_view path;
    std::span<const std::uint8_t> stored;
};

// Read-only map from URL path to compressed page, over data in the program's
// read-only segment. Copying it copies two references.
class AssetTable {
public:
    constexpr AssetTable(std::span<const AssetEntry> entries, PathIndexFn index) noexcept
        : entries_(entries), index_(index) {}

    // The entry stored under `path`, or null.
    constexpr const AssetEntry* find(std::string_view path) const noexcept {
        const std::size_t i = index_(path);
        if (i >= entries_.size() || entries_[i].path != path) return nullptr;
        return &entries_[i];
    }

    // The entries in table order.
    constexpr std::span<const AssetEntry> entries() const noexcept { return entries_; }

private:
    std::span<const AssetEntry> entries_;
    PathIndexFn index_;
};

}  // namespace orvane
