#pragma once
// The channel's random generator: a 20-byte SHA-1 hash chain seeded from the performance counter
// and the UTC time. There is one pool per process, shared by every channel.
#include <cstdint>

namespace tavrin::crypto {

// Seeds the pool from the clocks and resets the read position; always succeeds.
void hdrand_init();
// The next 32-bit value: reads pool positions 0, 4, 8, 12, 0, ... and rehashes the pool each time.
std::uint32_t hdrand_next();

}  // namespace tavrin::crypto
