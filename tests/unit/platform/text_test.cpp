#include "platform/text.h"

#include <gtest/gtest.h>

namespace {
using namespace platform;

TEST(Text, Utf16RoundTripKeepsEveryPlane) {
    // ASCII, Latin-1, Japanese (BMP) and a character outside the BMP (a surrogate pair).
    const std::string text = "A\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80";
    const std::u16string units = Utf8ToUtf16(text);
    ASSERT_EQ(units.size(), 6u);
    EXPECT_EQ(units[3], 0x672C);
    EXPECT_EQ(units[4], 0xD83D);
    EXPECT_EQ(units[5], 0xDE00);
    EXPECT_EQ(Utf16ToUtf8(units), text);
    EXPECT_EQ(Utf16Length(text), 6u);
}

TEST(Text, BrokenInputBecomesReplacementCharacters) {
    EXPECT_EQ(Utf8ToUtf16("a\xFF"
                          "b"),
              (std::u16string{u'a', 0xFFFD, u'b'}));
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), std::u16string(1, 0xFFFD));  // overlong '/'
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
}

TEST(Text, TruncationCountsUtf16UnitsAndNeverSplitsACharacter) {
    const std::string text =
        "ab\xF0\x9F\x98\x80"
        "c";                                  // a b <pair> c = 5 units
    EXPECT_EQ(TruncateUtf16(text, 3), "ab");  // the pair does not fit in one unit
    EXPECT_EQ(TruncateUtf16(text, 4), "ab\xF0\x9F\x98\x80");
    EXPECT_EQ(TruncateUtf16(text, 10), text);
}

TEST(Text, Utf16LeBytesWithAndWithoutTerminator) {
    EXPECT_EQ(ToUtf16LeBytes("A\xC3\xA9", true),
              (std::vector<std::uint8_t>{0x41, 0, 0xE9, 0, 0, 0}));
    EXPECT_EQ(ToUtf16LeBytes("A", false), (std::vector<std::uint8_t>{0x41, 0}));
    const std::vector<std::uint8_t> stored{0x41, 0, 0x42, 0, 0, 0, 0x43, 0, 0x44};
    EXPECT_EQ(FromUtf16LeBytes(stored), "AB");  // stops at the zero unit
    const std::vector<std::uint8_t> odd{0x41, 0, 0x42};
    EXPECT_EQ(FromUtf16LeBytes(odd), "A");  // a dangling byte is no character
}

TEST(Text, ShiftJisAndAnsiCodePages) {
    // "日本" is 93 FA 96 7B in Shift-JIS.
    const auto sjis = ToCodePage("\xE6\x97\xA5\xE6\x9C\xAC", "CP932", 780);
    ASSERT_TRUE(sjis);
    EXPECT_EQ(*sjis, "\x93\xFA\x96\x7B");
    // A character the page lacks becomes '?', as the default character of Windows.
    EXPECT_EQ(ToCodePage("x\xE6\x97\xA5", "CP1252", 780), "x?");
    // The result must fit with its terminating zero.
    EXPECT_EQ(ToCodePage("\xE6\x97\xA5\xE6\x9C\xAC", "CP932", 4), std::nullopt);
    EXPECT_TRUE(ToCodePage("\xE6\x97\xA5\xE6\x9C\xAC", "CP932", 5));
}

TEST(Text, FoldCaseMatchesNamesWithoutCase) {
    EXPECT_EQ(FoldCase("Software\\Orvanta"), FoldCase("SOFTWARE\\orvanta"));
    EXPECT_EQ(FoldCase("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");  // été -> ÉTÉ
    EXPECT_NE(FoldCase("a"), FoldCase("b"));
}

}  // namespace
