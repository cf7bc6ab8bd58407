#pragma once

#include <span>
#include <string_view>

#include "context/csp_hash.hpp"
#include "context/path_index.hpp"

namespace orvane {

struct PageHashList {
    std::string_view path;
    std::span<const CspHash> hashes;
};

// Read-only map from a page's URL path to its own policy hashes.
class PageCspHashes {
public:
    constexpr PageCspHashes(std::span<const PageHashList> lists, PathIndexFn index) noexcept
        : lists_(lists), index_(index) {}

    // The hashes listed for `path`; empty for a path the map does not hold.
    constexpr std::span<const CspHash> find(std::string_view path) const noexcept {
        const std::size_t i = index_(path);
        if (i >= lists_.size() || lists_[i].path != path) return {};
        return lists_[i].hashes;
    }

    constexpr std::span<const PageHashList> lists() const noexcept { return lists_; }

private:
    std::span<const PageHashList> lists_;
    PathIndexFn index_;
};

}  // namespace orvane
