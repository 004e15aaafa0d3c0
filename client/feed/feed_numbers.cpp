#include "client/feed/feed_numbers.h"

#include <limits>

namespace tavrin::feed {
namespace {

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'z')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
        v = c - 'A' + 10;
    return v >= 0 && v < base ? v : -1;
}

struct ParsedLong {
    std::int32_t value = 0;
    std::size_t end = 0;  // first character not consumed; 0 when no digit was found
};

// wcstol on a 32-bit long: out-of-range values saturate at the limits.
ParsedLong ParseLong(std::string_view text, int base) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2], 16) >= 0)
        i += 2;
    constexpr std::uint64_t kCap = std::uint64_t{1} << 32;  // beyond every 32-bit limit
    std::uint64_t magnitude = 0;
    const std::size_t first = i;
    for (int d; i < text.size() && (d = DigitValue(text[i], base)) >= 0; ++i) {
        if (magnitude < kCap)
            magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<unsigned>(d);
    }
    ParsedLong out;
    if (i == first)
        return out;
    out.end = i;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (negative)
        out.value = magnitude > kMax + 1
                        ? std::numeric_limits<std::int32_t>::min()
                        : static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    else
        out.value = magnitude > kMax ? std::numeric_limits<std::int32_t>::max()
                                     : static_cast<std::int32_t>(magnitude);
    return out;
}

// An unsigned 64-bit decimal number after optional white space and "+"; nullopt without
// digits or when it does not fit.
std::optional<std::uint64_t> ParseU64(std::string_view text, std::size_t& i) {
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    const std::size_t first = i;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto d = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    if (i == first)
        return std::nullopt;
    return value;
}

}  // namespace

std::int32_t LooseDecimal(std::string_view text) {
    return ParseLong(text, 10).value;
}

std::optional<std::int32_t> StrictInteger(std::string_view text, int base) {
    const ParsedLong parsed = ParseLong(text, base);
    if (parsed.end != text.size())
        return std::nullopt;
    return parsed.value;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> IdRange(std::string_view text) {
    std::size_t i = 0;
    const auto first = ParseU64(text, i);
    if (!first || i >= text.size() || text[i] != '-')
        return std::nullopt;
    ++i;
    const auto last = ParseU64(text, i);
    if (!last || *first == 0 || *last == 0)
        return std::nullopt;
    return std::make_pair(*first, *last);
}

}  // namespace tavrin::feed
