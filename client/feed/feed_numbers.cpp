#include "client/feed/feed_numbers.h"

#include <limits>

#include "platform/c_numbers.h"

namespace tavrin::feed {
namespace {

// An unsigned 64-bit decimal number after optional white space and "+"; nullopt without
// digits or when it does not fit.
std::optional<std::uint64_t> ParseU64(std::string_view text, std::size_t& i) {
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    const platform::DigitsRead digits =
        platform::ReadDigits(text.substr(i), 10, std::numeric_limits<std::uint64_t>::max());
    i += digits.end;
    if (digits.end == 0 || digits.overflow)
        return std::nullopt;
    return digits.value;
}

}  // namespace

std::int32_t LooseDecimal(std::string_view text) {
    return platform::Wtoi(text);
}

std::optional<std::int32_t> StrictInteger(std::string_view text, int base) {
    const platform::LongRead parsed = platform::Wcstol(text, base);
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
