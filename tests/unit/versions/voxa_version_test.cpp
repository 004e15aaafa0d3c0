/*
 * Tests CVoxaVersion, a six-field version made of major, minor, level, letter, M number and M sub.
 * It is filled from text, from five BIOS bytes or from five controller registers, and compared
 * field by field. fromStringA takes the first match found anywhere in the text, while fromStringW
 * accepts only a text that matches whole. Both log the input and, on success, each field. A failed
 * read is expected to leave the object as it was, which the tables check by starting from
 * kSentinel.
 */
#include "client/machine/versions/voxa_version.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/versions_test_support.h"

namespace tavrin {
namespace {

using versions_test::LogCapture;

// A zero letter stands for no letter, as parsed texts without one give.
CVoxaVersion V(std::uint32_t major, std::uint32_t minor, std::uint32_t level, char letter = 0,
               std::uint32_t m = 0, std::uint32_t sub = 0) {
    return CVoxaVersion{major, minor, level, letter, m, sub};
}

// The letter is printed as a number, so a zero or non-printing letter still shows when a
// comparison fails.
std::string Show(const CVoxaVersion& v) {
    return std::to_string(v.Major) + "," + std::to_string(v.Minor) + "," + std::to_string(v.Level) +
           "," + std::to_string(int(v.Letter)) + "," + std::to_string(v.MNumber) + "," +
           std::to_string(v.MSub);
}

// A value no parse produces, to see that a failed parse leaves it alone.
const CVoxaVersion kSentinel = V(77, 77, 77, 'Q', 77, 77);

struct TextCase {
    std::string text;
    std::optional<CVoxaVersion> search;  // fromStringA
    std::optional<CVoxaVersion> whole;   // fromStringW
};

TEST(VoxaVersionText, SearchAndWholeMatchTable) {
    const auto v2 = V(2, 0, 10);
    // Minor and level take exactly two digits and major at most two, and V and L must be upper
    // case. A space may stand before L and before the letter, but two spaces end the match. M
    // always starts the M part, and an M sub needs two digits. So in "M05.1" the ".1" is left
    // unread by the search and refused by the whole match.
    const std::vector<TextCase> cases = {
        {"V2.00L10 M00", v2, v2},
        {"V2.00L10 M00 ", v2, std::nullopt},
        {"V1.20 L12 A M05.03", V(1, 20, 12, 'A', 5, 3), V(1, 20, 12, 'A', 5, 3)},
        {"V12.34L56Z", V(12, 34, 56, 'Z'), V(12, 34, 56, 'Z')},
        {"V9.99L99 Z M99.99", V(9, 99, 99, 'Z', 99, 99), V(9, 99, 99, 'Z', 99, 99)},
        {"V1.5L10", std::nullopt, std::nullopt},
        {"BIOS V2.00L10 found before other text", v2, std::nullopt},
        // M always opens the M part, never a letter.
        {"V2.00L10M05", V(2, 0, 10, 0, 5), V(2, 0, 10, 0, 5)},
        {"V2.00L10M", v2, std::nullopt},
        {"V2.00L10 M05.1", V(2, 0, 10, 0, 5), std::nullopt},
        {"V2.00L10  A", v2, std::nullopt},
        {"V2.00L10A M05", V(2, 0, 10, 'A', 5), V(2, 0, 10, 'A', 5)},
        {"V123.00L10", std::nullopt, std::nullopt},
        {"V2.00 L1", std::nullopt, std::nullopt},
        {"v2.00L10", std::nullopt, std::nullopt},
        {"V2.00l10", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"V2.00L10\xEF\xBC\xA1", v2, std::nullopt},
        {"xxV1.00L01yyV2.00L02", V(1, 0, 1), std::nullopt},
        {std::string("V2.00L10\0M05", 12), v2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: \"" + c.text + "\"");
        // Starting from the sentinel shows that a failed read writes nothing. On success all six
        // fields must match, including zeros for parts the text lacks.
        CVoxaVersion a = kSentinel;
        EXPECT_EQ(a.fromStringA(c.text), c.search.has_value());
        EXPECT_EQ(Show(a), Show(c.search.value_or(kSentinel)));
        CVoxaVersion w = kSentinel;
        EXPECT_EQ(w.fromStringW(c.text), c.whole.has_value());
        EXPECT_EQ(Show(w), Show(c.whole.value_or(kSentinel)));
    }
}

TEST(VoxaVersionText, LogsInputAndEveryField) {
    LogCapture log;
    CVoxaVersion v;
    ASSERT_TRUE(v.fromStringA("BIOS V1.20 L12 A M05.03"));
    ASSERT_TRUE(v.fromStringW("V2.00L10"));
    // A failed whole match logs only its input, with no field lines.
    EXPECT_FALSE(v.fromStringW("V1.5L10"));
    // Fields are logged two digits wide, so major 1 shows as 01.
    const std::vector<std::string> expected = {
        "VoxaVersion fromStringA: BIOS V1.20 L12 A M05.03",
        "  1: 01",
        "  2: 20",
        "  3: 12",
        "  4: A",
        "  5: 05",
        "  6: 03",
        "VoxaVersion fromStringW: V2.00L10",
        "  1: 02",
        "  2: 00",
        "  3: 10",
        "  4: ",  // no letter: the line ends where the zero character stands
        "  5: 00",
        "  6: 00",
        "VoxaVersion fromStringW: V1.5L10",
    };
    EXPECT_EQ(log.Messages(), expected);
}

struct BiosCase {
    std::array<std::uint8_t, 5> bytes;
    CVoxaVersion expected;
};

TEST(VoxaVersionBytes, BiosBytesTableKeepsMSub) {
    // Byte 0 is the major as plain binary. Bytes 1, 2 and 4 are BCD for minor, level and M number:
    // 0xFF gives 15 × 10 + 15 = 165, and 0x0A gives 10. Byte 3 is the letter character, and MSub
    // keeps its 9.
    const std::vector<BiosCase> cases = {
        {{0x02, 0x10, 0x35, 0x41, 0x07}, V(2, 10, 35, 'A', 7, 9)},
        // The number is binary, the other fields BCD.
        {{0x12, 0x99, 0x00, 0x00, 0x45}, V(18, 99, 0, 0, 45, 9)},
        {{0xFF, 0xFF, 0x0A, 0x5A, 0x80}, V(255, 165, 10, 'Z', 80, 9)},
    };
    for (const auto& c : cases) {
        CVoxaVersion v = V(0, 0, 0, 0, 0, 9);
        EXPECT_TRUE(v.fromBIOS(c.bytes.data()));
        EXPECT_EQ(Show(v), Show(c.expected));
    }
    CVoxaVersion v = kSentinel;
    // A null pointer reads nothing and returns false.
    EXPECT_FALSE(v.fromBIOS(nullptr));
    EXPECT_EQ(Show(v), Show(kSentinel));
}

struct EcCase {
    std::array<std::uint8_t, 5> registers;  // 0xFF, 0xFE, 0xFD, 0xFB, 0xFA
    CVoxaVersion expected;                  // starting from kSentinel
};

TEST(VoxaVersionBytes, ControllerRegistersBothLayouts) {
    // In the older rows, 0xFD = 0x15 gives major 1 and minor 5 × 10 = 50, and 0xA0 gives 10 and 0.
    // The level 0x12 is BCD 12, and the 0xFB and 0xFA values go unused. In the current rows, the
    // low digit of 0xFD is the major (0xA3 gives 3), and 0xFA, 0xFE and 0xFB are the minor, level
    // and M number in BCD. 0xFF is the letter, and the 0x20 row leaves the letter as it was.
    const std::vector<EcCase> cases = {
        // Older layout: number and fraction share 0xFD; letter and M part stay.
        {{0x00, 0x12, 0x15, 0x99, 0x99}, V(1, 50, 12, 'Q', 77, 77)},
        {{0x00, 0x00, 0xA0, 0x00, 0x00}, V(10, 0, 0, 'Q', 77, 77)},
        // Current layout.
        {{'B', 0x34, 0xA3, 0x07, 0x25}, V(3, 25, 34, 'B', 7, 77)},
        {{0x20, 0x01, 0x02, 0x10, 0x00}, V(2, 0, 1, 'Q', 10, 77)},
    };
    for (const auto& c : cases) {
        CVoxaVersion v = kSentinel;
        const auto& r = c.registers;
        EXPECT_TRUE(v.fromEC(r[0], r[1], r[2], r[3], r[4]));
        EXPECT_EQ(Show(v), Show(c.expected));
    }
}

// A 0x80 letter sorts below the zero letter, so here it compares as a negative char value. Major
// 0x80000000 sorts above 1, so the major compares unsigned.
TEST(VoxaVersionCompare, OrderTable) {
    // Each row is strictly ascending.
    const std::vector<std::vector<CVoxaVersion>> ascending = {
        // The letter decides before the M part: an M number never outweighs a letter.
        {V(2, 0, 10), V(2, 0, 10, 0, 1), V(2, 0, 10, 'A'), V(2, 0, 10, 'A', 1)},
        {V(2, 99, 99, 'Z', 99, 99), V(3, 0, 0)},
        {V(1, 0, 0, static_cast<char>(0x80)), V(1, 0, 0), V(1, 0, 0, 'A')},
        {V(1, 0, 0), V(0x80000000u, 0, 0)},
        {V(1, 2, 3, 'C', 4, 5), V(1, 2, 3, 'C', 4, 6)},
        {V(1, 2, 3, 'C', 4, 99), V(1, 2, 3, 'C', 5, 0)},
        {V(1, 2, 9, 'Z', 99, 99), V(1, 3, 0)},
    };
    // Every pair in a row is compared both ways, including each version with itself, where both
    // operators must answer false.
    for (const auto& row : ascending) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            for (std::size_t j = 0; j < row.size(); ++j) {
                SCOPED_TRACE(Show(row[i]) + " vs " + Show(row[j]));
                EXPECT_EQ(row[i] < row[j], i < j);
                EXPECT_EQ(row[i] > row[j], i > j);
            }
        }
    }
}

TEST(VoxaVersionCompare, ParsedVersionsOrderFieldByField) {
    CVoxaVersion lower;
    CVoxaVersion middle;
    CVoxaVersion upper;
    ASSERT_TRUE(lower.fromStringW("V2.00L10"));
    ASSERT_TRUE(middle.fromStringW("V2.00L10 M01"));
    ASSERT_TRUE(upper.fromStringW("V2.00L10A"));
    EXPECT_TRUE(lower < middle && middle < upper);
    EXPECT_TRUE(upper > middle && middle > lower);
    CVoxaVersion same;
    // The search stops after M01, so the trailing text is ignored and the value equals middle.
    ASSERT_TRUE(same.fromStringA("image V2.00L10 M01 of 2024"));
    EXPECT_FALSE(same < middle);
    EXPECT_FALSE(same > middle);
    EXPECT_EQ(same, middle);
}

}  // namespace
}  // namespace tavrin
