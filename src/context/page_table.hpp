#pragma once

#include <span>

#include "context/asset_table.hpp"
#include "context/csp_hash.hpp"
#include "context/page_csp_hashes.hpp"

namespace orvane {

// The embedded pages as start-up hands them to the context: the compressed
// pages, the hashes added to every page's policy, and each page's own hashes.
// A record of references to read-only data: nothing is copied or decompressed.
struct PageTable {
    AssetTable assets;
    std::span<const CspHash> global_hashes;
    PageCspHashes page_hashes;
};

}  // namespace orvane
