#pragma once
// Unsigned integers as arrays of 32-bit words, least significant first: the schoolbook product
// and the remainder (Knuth's algorithm D) that modular exponentiation builds on.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::crypto::detail {

// The number of words up to and including the most significant non-zero one.
std::size_t SignificantWords(std::span<const std::uint32_t> words);

// out (a.size() + b.size() words) = a * b.
void MultiplyWords(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                   std::span<std::uint32_t> out);

// out (divisor.size() words) = dividend mod divisor. The divisor's top word must be non-zero.
void RemainderWords(std::span<const std::uint32_t> dividend, std::span<const std::uint32_t> divisor,
                    std::span<std::uint32_t> out);

}  // namespace tavrin::crypto::detail
