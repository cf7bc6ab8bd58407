#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

// The system's random source (libsodium's randombytes, which reads getrandom).
std::uint64_t os_random_u64();
void os_random_bytes(void* out, std::size_t size);

}  // namespace orvane
