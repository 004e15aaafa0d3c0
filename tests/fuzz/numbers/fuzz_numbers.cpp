// Fuzzes the C runtime's number conversions against the C library of this system, whose long is
// 64 bits: every input keeps these properties:
// - Wcstol reads the characters strtol reads and gives its value clamped to 32 bits;
// - Wtoi is Wcstol's value in base 10;
// - ScanDecimals stores as many numbers as sscanf with "%ld<sep>..." does, each clamped;
// - ReadDigits consumes exactly the leading digits and, without overflow, gives strtoull's value.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/c_numbers.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

std::int32_t Clamp(long value) {
    return static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int base = (data[0] & 1) ? 16 : 10;
    static constexpr char kSeparators[] = {'.', '/', '-', ';'};
    const char sep = kSeparators[(data[0] >> 1) & 3];
    // The C library stops at a zero character; the conversions here stop there as well.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view view(text.c_str());

    const platform::LongRead read = platform::Wcstol(view, base);
    char* end = nullptr;
    const long expected = std::strtol(text.c_str(), &end, base);
    Check(read.value == Clamp(expected));
    Check(read.end == static_cast<std::size_t>(end - text.c_str()));
    if (base == 10)
        Check(platform::Wtoi(view) == read.value);

    std::array<std::int32_t, 4> numbers{};
    const std::size_t count = platform::ScanDecimals(view, sep, numbers);
    std::array<long, 4> scanned{};
    const std::string format = std::string("%ld") + sep + "%ld" + sep + "%ld" + sep + "%ld";
    const int stored = std::sscanf(text.c_str(), format.c_str(), &scanned[0], &scanned[1],
                                   &scanned[2], &scanned[3]);
    Check(count == static_cast<std::size_t>(std::max(stored, 0)));
    for (std::size_t i = 0; i < count; ++i)
        Check(numbers[i] == Clamp(scanned[i]));

    const platform::DigitsRead digits = platform::ReadDigits(view, base, UINT64_MAX);
    std::size_t leading = 0;
    while (leading < view.size() && platform::DigitValue(view[leading], base) >= 0)
        ++leading;
    Check(digits.end == leading);
    if (leading > 0 && !digits.overflow)
        Check(digits.value ==
              std::strtoull(std::string(view.substr(0, leading)).c_str(), nullptr, base));
    return 0;
}
