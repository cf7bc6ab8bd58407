#include "platform/codec/random_source.hpp"

#include <cstdlib>

#include <sodium.h>

namespace orvane {
namespace {

void ensure_sodium() {
    // Without a working random source no nonce or verifier can be made.
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
}

}  // namespace

std::uint64_t os_random_u64() {
    std::uint64_t value = 0;
    os_random_bytes(&value, sizeof value);
    return value;
}

void os_random_bytes(void* out, std::size_t size) {
    ensure_sodium();
    randombytes_buf(out, size);
}

}  // namespace orvane
