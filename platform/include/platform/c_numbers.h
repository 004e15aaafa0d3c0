#pragma once
// The C runtime's number conversions as the Windows C library does them, where long is 32 bits:
// wcstol, _wtoi/_wtol and swscanf's "%d", with their exact saturation and partial-read rules.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// Value of c as a digit of base (2 to 36, letters in either case), or -1.
int DigitValue(char c, int base);

// Digits of base at the start of text, without white space or sign. end is the first character
// not used (0: no digit); overflow is set once the value would pass max, and value then stays at
// the last value that fitted while the digits are still consumed.
struct DigitsRead {
    std::uint64_t value = 0;
    std::size_t end = 0;
    bool overflow = false;
};
DigitsRead ReadDigits(std::string_view text, int base, std::uint64_t max);

// wcstol on a 32-bit long: white space, an optional sign, for base 16 an optional "0x", then
// digits; a value out of range saturates at the limit of its sign. end is the first character
// not used, 0 when no digit was found (value 0).
struct LongRead {
    std::int32_t value = 0;
    std::size_t end = 0;
};
LongRead Wcstol(std::string_view text, int base);

// _wtoi and _wtol: wcstol in base 10 without its end; 0 when there is no digit.
std::int32_t Wtoi(std::string_view text);

// swscanf with the format "%d<sep>%d<sep>..." for out.size() numbers: each "%d" skips white space
// and reads a sign and digits (saturating at the 32-bit limits), each separator must follow the
// previous number directly. Returns how many numbers were stored, as swscanf does; reading stops
// at the first that fails.
std::size_t ScanDecimals(std::string_view text, char sep, std::span<std::int32_t> out);

}  // namespace platform
