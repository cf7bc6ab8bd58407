#include "platform/codec/sha256_digest.hpp"

#include <cstdlib>

#include <sodium.h>

namespace orvane {

Sha256 sha256_digest(std::string_view data) {
    // sodium_init picks the fastest implementation; without it nothing is safe to use.
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
    Sha256 out{};
    crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return out;
}

}  // namespace orvane
