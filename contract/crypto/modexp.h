#pragma once
// Modular exponentiation for the channel's Diffie-Hellman exchange. Numbers are arrays of 32-bit
// words, least significant first, of any length. A result is written as its significant words
// only; words of out beyond them keep what they held (callers pass zeroed buffers).
#include <cstdint>
#include <span>

namespace tavrin::crypto {

// out = base ^ exponent mod modulus. Fails when an argument is missing (no data), the modulus is
// zero, or the result has more significant words than out holds; out is then left unchanged.
[[nodiscard]] bool ModExp(std::span<std::uint32_t> out, std::span<const std::uint32_t> base,
                          std::span<const std::uint32_t> exponent,
                          std::span<const std::uint32_t> modulus);

// out = 2 ^ exponent mod modulus: ModExp with the one-word base 2.
bool pow2mod(std::span<std::uint32_t> out, std::span<const std::uint32_t> exponent,
             std::span<const std::uint32_t> modulus);

}  // namespace tavrin::crypto
