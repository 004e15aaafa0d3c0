/*
 * Reads 32-bit integers from text: leading whitespace, a sign, a 0x prefix in base 16, then
 * digits. Results clamp to the int32 range, and the characters consumed are returned so callers
 * can go on parsing.
 */
#include "platform/c_numbers.h"

#include <limits>

namespace platform {
namespace {

bool IsSpace(char c) {
    // Counts space and the characters tab through carriage return (9 to 13) as whitespace.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'z')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
        v = c - 'A' + 10;
    // Letters give 10 to 35 in either case, and any digit not below base gives -1, so 'f' is 15 in
    // base 16 but -1 in base 10.
    return v >= 0 && v < base ? v : -1;
}

DigitsRead ReadDigits(std::string_view text, int base, std::uint64_t max) {
    DigitsRead out;
    const auto b = static_cast<std::uint64_t>(base);
    std::size_t i = 0;
    for (int d; i < text.size() && (d = DigitValue(text[i], base)) >= 0; ++i) {
        const auto digit = static_cast<std::uint64_t>(d);
        // Tests value * b + digit > max without overflowing: with max 2147483648 and value
        // 214748364, digit 9 overflows while digit 8 still fits. Digits after an overflow are
        // still consumed, so end covers them all.
        if (out.overflow || out.value > (max - digit) / b)
            out.overflow = true;
        else
            out.value = out.value * b + digit;
    }
    out.end = i;
    return out;
}

LongRead Wcstol(std::string_view text, int base) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // "0x" belongs to the number only when a hexadecimal digit follows it.
    if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2], 16) >= 0)
        i += 2;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    // The limit is one above INT32_MAX so that -2147483648 reads exactly; positive values above
    // kMax clamp below.
    const DigitsRead digits = ReadDigits(text.substr(i), base, kMax + 1);
    LongRead out;
    if (digits.end == 0)
        return out;
    out.end = i + digits.end;
    if (negative)
        out.value = digits.overflow
                        ? std::numeric_limits<std::int32_t>::min()
                        : static_cast<std::int32_t>(-static_cast<std::int64_t>(digits.value));
    else
        out.value = digits.overflow || digits.value > kMax
                        ? std::numeric_limits<std::int32_t>::max()
                        : static_cast<std::int32_t>(digits.value);
    return out;
}

std::int32_t Wtoi(std::string_view text) {
    return Wcstol(text, 10).value;
}

// Returns how many numbers were stored: "1,2,x" with ',' fills two and returns 2.
std::size_t ScanDecimals(std::string_view text, char sep, std::span<std::int32_t> out) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < out.size(); ++n) {
        if (n > 0) {
            if (at >= text.size() || text[at] != sep)
                return n;
            ++at;
        }
        const LongRead read = Wcstol(text.substr(at), 10);
        if (read.end == 0)
            return n;
        out[n] = read.value;
        at += read.end;
    }
    return out.size();
}

}  // namespace platform
