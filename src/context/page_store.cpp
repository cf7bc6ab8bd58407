/*
 * Finds embedded pages by path and decompresses their Brotli streams into strings on each request.
 * It also collects a page's policy hashes from the table's global and per-page lists.
 */
#include "context/page_store.hpp"

#include <memory>

#include <brotli/decode.h>

namespace orvane {

std::optional<std::string> decompress_page(std::span<const std::uint8_t> stored) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::string out;
    out.reserve(stored.size());
    // The string's whole capacity becomes output room. For an empty stream that may be zero, and
    // the decoder's first request for more output then grows it to 128 bytes.
    out.resize(out.capacity());
    std::size_t written = 0;

    const std::uint8_t* next_in = stored.data();
    std::size_t available_in = stored.size();
    while (true) {
        std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
        std::size_t available_out = out.size() - written;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // available_out is the room left in the whole buffer, so this counts all output decoded so
        // far.
        written = out.size() - available_out;
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the data is not one page.
            if (available_in != 0) return std::nullopt;
            out.resize(written);
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // Buffers under 64 bytes jump to 128, larger ones double (e.g. 100, 200, 400); resize
            // keeps the bytes already written.
            out.resize(out.size() < 64 ? 128 : out.size() * 2);
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
    }
}

std::optional<std::string> PageStore::get(std::string_view path) const {
    const AssetEntry* entry = table_.assets.find(path);
    if (entry == nullptr) return std::nullopt;
    return decompress_page(entry->stored);
}

std::vector<CspHash> PageStore::csp_hashes(std::string_view path) const {
    const std::span<const CspHash> own = table_.page_hashes.find(path);
    std::vector<CspHash> hashes;
    // Reserving both sizes makes the two inserts allocate once, with the global hashes ahead of
    // the page's own.
    hashes.reserve(table_.global_hashes.size() + own.size());
    hashes.insert(hashes.end(), table_.global_hashes.begin(), table_.global_hashes.end());
    hashes.insert(hashes.end(), own.begin(), own.end());
    return hashes;
}

}  // namespace orvane
