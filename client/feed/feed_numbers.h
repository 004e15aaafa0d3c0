#pragma once
// The number syntaxes of the feed: the C library's wtol and wcstol on a 32-bit long (leading
// white space, a sign, saturation at the limits), and the battery's id range.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tavrin::feed {

// Loose decimal integer: digits after optional white space and sign, up to the first other
// character; 0 without digits.
std::int32_t LooseDecimal(std::string_view text);

// Strict integer in base 10 or 16 (16 takes a "0x" prefix): as wcstol, and the whole text must
// be consumed (so an empty text reads as 0); nullopt otherwise.
std::optional<std::int32_t> StrictInteger(std::string_view text, int base);

// "first-last", two unsigned 64-bit decimal numbers joined by "-" (anything after the second
// number is ignored); nullopt unless both are read and both are non-zero.
std::optional<std::pair<std::uint64_t, std::uint64_t>> IdRange(std::string_view text);

}  // namespace tavrin::feed
