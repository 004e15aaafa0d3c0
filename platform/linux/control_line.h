#pragma once
// The words of the service control socket's lines, read alike by both of its ends.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::detail {

// A decimal number that fills the whole word: no sign, no blank, within 32 bits.
inline std::optional<std::uint32_t> ParseControlNumber(std::string_view text) {
    std::uint32_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace platform::detail
