#pragma once
// Random bytes from the system's generator (the counterpart of CryptoAPI's random numbers).
#include <cstdint>
#include <span>

namespace platform {

// Fills the buffer; false (with the last error set) when the system cannot deliver.
bool FillRandom(std::span<std::uint8_t> out);

}  // namespace platform
