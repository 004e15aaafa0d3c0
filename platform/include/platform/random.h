#pragma once
// Random bytes from the system's generator (the counterpart of CryptoAPI's random numbers).
#include <cstdint>
#include <span>

#include "platform/result.h"

namespace platform {

// Fills the buffer; fails with the system's reason when it cannot deliver.
Result<void> FillRandom(std::span<std::uint8_t> out);

}  // namespace platform
