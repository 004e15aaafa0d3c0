#pragma once
// The words of the service control socket's lines, read alike by both of its ends.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::detail {

// A decimal number that fills the whole word: no sign, no blank, within 32 bits.
std::optional<std::uint32_t> ParseControlNumber(std::string_view text);

}  // namespace platform::detail
