/*
 * Checks the C-style number readers. Wcstol and Wtoi read a signed prefix and clamp it to the
 * int32 range. ScanDecimals fills an array from numbers joined by a separator and returns how many
 * it stored. ReadDigits reads unsigned digits up to a caller's limit and flags overflow instead of
 * clamping. DigitValue gives one character's digit value in a base. The table cases give the text,
 * the expected value and end, the count of characters consumed.
 */
#include "platform/c_numbers.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

namespace {
using namespace platform;

// These are the bounds a saturating read clamps to. "2147483648" gives kMax and "-2147483649"
// gives kMin, and end still covers every digit.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(CNumbers, WcstolReadsAPrefixAndSaturates) {
    struct Case {
        std::string text;
        int base;
        std::int32_t value;
        std::size_t end;
    };
    // An end of 0 means no number was found, as for a lone sign or only spaces. Leading whitespace
    // and the sign are consumed, so " \t\n-42x" ends at 6 before the x. "0x10" in base 10 reads
    // only the 0, so end is 1.
    const Case cases[] = {
        {"42", 10, 42, 2},
        {" \t\n-42x", 10, -42, 6},
        {"+7", 10, 7, 2},
        {"-", 10, 0, 0},
        {"  ", 10, 0, 0},
        {"2147483647", 10, kMax, 10},
        {"2147483648", 10, kMax, 10},
        {"-2147483648", 10, kMin, 11},
        {"-2147483649", 10, kMin, 11},
        {"99999999999999999999999999", 10, kMax, 26},
        {"-99999999999999999999999999z", 10, kMin, 27},
        {"0x1F", 16, 0x1F, 4},
        {"-0Xff", 16, -0xFF, 5},
        {"0xg", 16, 0, 1},  // "0x" without a digit after it is the number 0
        {"fffffffff", 16, kMax, 9},
        {"0x10", 10, 0, 1},
    };
    for (const Case& c : cases) {
        const LongRead read = Wcstol(c.text, c.base);
        EXPECT_EQ(read.value, c.value) << c.text;
        EXPECT_EQ(read.end, c.end) << c.text;
        // Wtoi takes no base, so only the decimal cases are compared with it, and it must give the
        // same clamped value.
        if (c.base == 10) {
            EXPECT_EQ(Wtoi(c.text), c.value) << c.text;
        }
    }
}

TEST(CNumbers, ScanDecimalsCountsWhatItStored) {
    struct Case {
        std::string text;
        std::size_t count;
        std::array<std::int32_t, 3> values;
    };
    // Array slots past the last stored number keep their zero. Each number saturates as Wcstol
    // does, so 99999999999 is stored as kMax.
    const Case cases[] = {
        {"2024/1/31", 3, {2024, 1, 31}},
        {" 2024/ 1/ -31 trailing", 3, {2024, 1, -31}},
        {"2024 /1/31", 1, {2024, 0, 0}},  // a separator must follow its number directly
        {"2024/1", 2, {2024, 1, 0}},
        {"x/1/2", 0, {0, 0, 0}},
        {"99999999999/-99999999999/0", 3, {kMax, kMin, 0}},
    };
    for (const Case& c : cases) {
        std::array<std::int32_t, 3> values{};
        EXPECT_EQ(ScanDecimals(c.text, '/', values), c.count) << c.text;
        EXPECT_EQ(values, c.values) << c.text;
    }
}

TEST(CNumbers, ReadDigitsStopsAtTheFirstOtherCharacterAndFlagsOverflow) {
    // The limit here is 0xFFFFFFFF. 4294967296 is one more, so overflow is set while end still
    // covers all ten digits.
    const DigitsRead fits = ReadDigits("4294967295 ", 10, 0xFFFFFFFF);
    EXPECT_EQ(fits.value, 0xFFFFFFFFu);
    EXPECT_EQ(fits.end, 10u);
    EXPECT_FALSE(fits.overflow);
    const DigitsRead over = ReadDigits("4294967296", 10, 0xFFFFFFFF);
    EXPECT_TRUE(over.overflow);
    EXPECT_EQ(over.end, 10u);
    // Both letter cases are digits in base 16, so "fF" is 255, and z ends the read at 2.
    const DigitsRead hex = ReadDigits("fFz", 16, ~0ull);
    EXPECT_EQ(hex.value, 0xFFu);
    EXPECT_EQ(hex.end, 2u);
    // A sign is not a digit, so nothing is read. DigitValue gives -1 for a digit not below the
    // base, such as '8' in base 8, while 'z' is 35, the top digit of base 36.
    EXPECT_EQ(ReadDigits("-1", 10, 9).end, 0u);
    EXPECT_EQ(DigitValue('z', 36), 35);
    EXPECT_EQ(DigitValue('8', 8), -1);
}

}  // namespace
