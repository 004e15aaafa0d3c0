/*
 * Checks, through tables of text and expected results, the number parsers the feed reader relies
 * on. LooseDecimal reads leading blanks, a sign and digits and ignores what follows, giving 0 when
 * no digit leads. StrictInteger in base 10 or 16 refuses text with anything left after the number,
 * and both clamp to the 32-bit range. IdRange reads two unsigned 64-bit ids joined by a hyphen.
 */
#include "client/feed/feed_numbers.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace tavrin::feed {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// One row: the text, its loose decimal value, and its strict values in base 10 and 16, where
// nullopt means the strict read refuses the text.
struct IntegerCase {
    std::string text;
    std::int32_t loose;
    std::optional<std::int32_t> decimal;
    std::optional<std::int32_t> hex;
};

TEST(FeedNumbers, LooseAndStrictConversions) {
    // In "0x0411" the loose read stops at the x after the leading 0, so it gives 0, while base 16
    // accepts the 0x prefix. "FFFFFFFF" is 4294967295, above the int32 maximum, so it clamps to
    // kMax instead of wrapping to -1.
    const IntegerCase cases[] = {
        {"12", 12, 12, 0x12},
        {" \t12", 12, 12, 0x12},
        {"12xyz", 12, std::nullopt, std::nullopt},
        {"12 ", 12, std::nullopt, std::nullopt},
        {"abc", 0, std::nullopt, 0xABC},
        {"", 0, 0, 0},  // nothing left over: the whole (empty) text is consumed
        {"   ", 0, std::nullopt, std::nullopt},
        {"+", 0, std::nullopt, std::nullopt},
        {"-5", -5, -5, -5},
        {"+7", 7, 7, 7},
        {"0411", 411, 411, 0x0411},
        {"0411x", 411, std::nullopt, std::nullopt},
        {"0x0411", 0, std::nullopt, 0x0411},
        {"-0x10", 0, std::nullopt, -16},
        {"0x", 0, std::nullopt, std::nullopt},
        {"0xg", 0, std::nullopt, std::nullopt},
        {"2147483647", kMax, kMax, kMax},
        {"2147483648", kMax, kMax, kMax},
        {"99999999999999999999999", kMax, kMax, kMax},
        {"-2147483648", kMin, kMin, kMin},
        {"-99999999999", kMin, kMin, kMin},
        {"FFFFFFFF", 0, std::nullopt, kMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(LooseDecimal(c.text), c.loose);
        EXPECT_EQ(StrictInteger(c.text, 10), c.decimal);
        EXPECT_EQ(StrictInteger(c.text, 16), c.hex);
    }
}

TEST(FeedNumbers, BatteryIdRanges) {
    using Range = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    // Blanks may come before either number and text may follow the second, but not a blank before
    // the hyphen. A zero at either end, a minus sign, or 2^64 (one past the largest id) rejects
    // the whole range.
    const std::pair<std::string, Range> cases[] = {
        {"100-500", Range({100, 500})},
        {"500-100", Range({500, 100})},  // kept as written; no id lies in it
        {"0-500", std::nullopt},
        {"100-0", std::nullopt},
        {"100", std::nullopt},
        {"100-", std::nullopt},
        {"100 -500", std::nullopt},
        {" 100- 500 and more", Range({100, 500})},
        {"+1-+2", Range({1, 2})},
        {"-5-10", std::nullopt},
        {"18446744073709551615-18446744073709551615",
         Range({18446744073709551615ull, 18446744073709551615ull})},
        {"18446744073709551616-1", std::nullopt},
        {"a-b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text \"" + text + "\"");
        EXPECT_EQ(IdRange(text), expected);
    }
}

}  // namespace
}  // namespace tavrin::feed
