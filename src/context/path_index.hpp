#pragma once

// The compile-time path index of the page store: the build picks a seed under
// which every stored path lands in its own slot, so a look-up is one hash, one
// slot read and one comparison, with no allocation.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

inline constexpr std::size_t kAbsentPath = static_cast<std::size_t>(-1);

// Maps a path to the index of its entry, or kAbsentPath. The result is a
// candidate: the caller still compares the entry's path.
using PathIndexFn = std::size_t (*)(std::string_view path) noexcept;

// FNV-1a over the path's bytes, started from a seeded basis.
constexpr std::uint32_t path_hash(std::uint32_t seed, std::string_view path) noexcept {
    std::uint32_t h = 2166136261u ^ seed;
    for (char c : path) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

}  // namespace orvane
