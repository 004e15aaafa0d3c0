/*
 * Tests OSCheck, which reads a condition text part by part, logs each step and answers true once a
 * part matches the given CWinVersion. A part is a system letter followed by dot groups: edition
 * letters, a service pack number and architecture letters. The text is upper-cased, and after a
 * failing part the search goes on in the rest of the text. Checking a 7 part refreshes the
 * version's product type through its injected query. FindOsPart, which locates the next part, is
 * tested on its own at the end.
 */
#include "client/machine/versions/os_check.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "client/machine/versions/os_condition.h"
#include "tests/support/versions_test_support.h"

namespace tavrin {
namespace {

using namespace platform;
using versions_test::LogCapture;
using Lines = std::vector<std::string>;

// A system: release numbers, architecture, service pack and the product type it reports for
// version 6.0 (nullopt: the product query fails).
struct System {
    const char* name;
    std::uint32_t major;
    std::uint32_t minor;
    std::uint16_t arch;
    std::uint16_t servicePack;
    std::optional<std::uint32_t> product;
};

// The product answer comes from s.product; nullopt makes the query fail.
CWinVersion Build(const System& s) {
    return CWinVersion(versions_test::NtRecord(s.major, s.minor, s.arch, s.servicePack),
                       versions_test::ProductAnswer(s.product));
}

constexpr auto kX86 = PROCESSOR_ARCHITECTURE_INTEL;
constexpr auto kX64 = PROCESSOR_ARCHITECTURE_AMD64;

const System kWin7Business{"7 x64 SP1 Business", 6, 1, kX64, 1, 6};
const System kWin7Home{"7 x64 SP1 Home Premium", 6, 1, kX64, 1, 3};
const System kWin7Ultimate{"7 x64 SP1 Ultimate", 6, 1, kX64, 1, 1};
const System kWin7Enterprise{"7 x64 SP1 Enterprise", 6, 1, kX64, 1, 4};
const System kWin7BusinessN{"7 x86 SP0 Business N", 6, 1, kX86, 0, 16};
const System kWin7Professional48{"7 x64 SP1 product 48", 6, 1, kX64, 1, 48};
const System kWin7Arm{
    "7 SP1 Business, architecture unknown", 6, 1, PROCESSOR_ARCHITECTURE_ARM, 1, 6};
const System kXpSp3{"XP SP3", 5, 1, kX86, 3, std::nullopt};
const System kVistaSp2{"Vista x86 SP2 Ultimate", 6, 0, kX86, 2, 1};
const System kWin8{"8 x64 Business", 6, 2, kX64, 0, 6};
const System kWin81{"8.1 x64 Enterprise", 6, 3, kX64, 0, 4};
const System kWin10{"10 x64", 10, 0, kX64, 0, 48};

struct Case {
    System system;
    std::string condition;
    bool expected;
    Lines log;  // every message after "OSCheck: String: ..."
};

TEST(OSCheck, ConditionTable) {
    const std::vector<Case> cases = {
        {kWin7Business,
         "S.B",
         true,
         {"OSCheck: One OS String (S.B)", "   Business / Professional", "** OK"}},
        // Home Premium passes whatever editions the part names.
        {kWin7Home,
         "S.B",
         true,
         {"OSCheck: One OS String (S.B)", "   Business / Professional", "** OK"}},
        {kWin7Ultimate,
         "S.B",
         false,
         {"OSCheck: One OS String (S.B)", "   Business / Professional", "** Unsupported Edition"}},
        {kWin7Ultimate, "S.U", true, {"OSCheck: One OS String (S.U)", "   Ultimate", "** OK"}},
        {kWin7Business,
         "S.P",
         false,
         {"OSCheck: One OS String (S.P)", "   Home Premium", "** Unsupported Edition"}},
        {kWin7BusinessN,
         "S.B.0.I",
         true,
         {"OSCheck: One OS String (S.B.0.I)", "   Business / Professional", "   32bit", "** OK"}},
        {kWin7Professional48, "S", false, {"OSCheck: One OS String (S)", "** Unsupported Edition"}},
        {kWin7Business,
         "S.1.I",
         false,
         {"OSCheck: One OS String (S.1.I)", "   32bit", "** Unsupported Architecture"}},
        {kWin7Arm,
         "S.IA",
         false,
         {"OSCheck: One OS String (S.IA)", "   32bit", "   64bit", "** Unsupported Architecture"}},
        {kWin7Enterprise,
         "S.BE.1.A",
         true,
         {"OSCheck: One OS String (S.BE.1.A)", "   Business / Professional", "   Enterprise",
          "   64bit", "** OK"}},
        {kWin7Business,
         "S.2",
         false,
         {"OSCheck: One OS String (S.2)", "** Unsupported ServicePack"}},
        {kWin7Business,
         "s.b.1",
         true,
         {"OSCheck: One OS String (S.B.1)", "   Business / Professional", "** OK"}},
        {kXpSp3,
         "SX",
         true,
         {"OSCheck: One OS String (S)", "OSCheck: OS Char Mismatch", "OSCheck: One OS String (X)",
          "** OK"}},
        {kXpSp3,
         "SX.3",
         true,
         {"OSCheck: One OS String (S)", "OSCheck: OS Char Mismatch", "OSCheck: One OS String (X.3)",
          "** OK"}},
        {kWin7Business, "SX.3", true, {"OSCheck: One OS String (S)", "** OK"}},
        {kXpSp3,
         "X.2x.03",
         true,
         {"OSCheck: One OS String (X.2)", "** Unsupported ServicePack",
          "OSCheck: One OS String (X.03)", "** OK"}},
        {kXpSp3, "E.B", false, {"OSCheck: One OS String (E.B)", "OSCheck: OS Char Mismatch"}},
        {kWin10, "S.B", false, {"OSCheck: Current OS Unsupported"}},
        {kWin10, "", false, {"OSCheck: Current OS Unsupported"}},
        {kWin7Business, "S.BUEP.12.IA", false, {"OSCheck: One OS String too long (S.BUEP.12.IA)"}},
        {kWin7Business, "S.BUEP.12.IAS", false, {"OSCheck: One OS String too long (S.BUEP.12.IA)"}},
        {kWin7Business,
         "S.BUEP.1.IA",
         true,
         {"OSCheck: One OS String (S.BUEP.1.IA)", "   Business / Professional", "   Ultimate",
          "   Enterprise", "   Home Premium", "   32bit", "   64bit", "** OK"}},
        {kVistaSp2,
         "V.U.2.I",
         true,
         {"OSCheck: One OS String (V.U.2.I)", "   Ultimate", "   32bit", "** OK"}},
        {kWin8,
         "F.BE.A",
         true,
         {"OSCheck: One OS String (F.B)", "OSCheck: OS Char Mismatch",
          "OSCheck: One OS String (E.A)", "   64bit", "** OK"}},
        {kWin81,
         "F.E.A",
         true,
         {"OSCheck: One OS String (F.E.A)", "   Enterprise", "   64bit", "** OK"}},
        {kWin8, "T.B", false, {"OSCheck: One OS String (T.B)", "OSCheck: OS Char Mismatch"}},
        // An architecture group once read, a second one is no part of the grammar.
        {kWin7Business,
         "S.I.A",
         false,
         {"OSCheck: One OS String (S.I)", "   32bit", "** Unsupported Architecture",
          "OSCheck: regex_search(\".A\") returns FALSE"}},
        {kWin7Business, "ZZZ", false, {"OSCheck: regex_search(\"ZZZ\") returns FALSE"}},
        {kWin7Business, "", false, {}},
        // Text before a part is skipped, and not read again after it.
        {kXpSp3, "Q.X.3", true, {"OSCheck: One OS String (X.3)", "** OK"}},
        {kWin8, "QF.E", false, {"OSCheck: One OS String (F.E)", "OSCheck: OS Char Mismatch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system.name) + ": \"" + c.condition + "\"");
        LogCapture log;
        // Each case gets a fresh version, since OSCheck may store a refreshed product type in it.
        CWinVersion winVersion = Build(c.system);
        EXPECT_EQ(OSCheck(c.condition, winVersion), c.expected);
        // Every run first logs the whole condition as given, before upper-casing, so each expected
        // list starts from that line.
        Lines expected = {"OSCheck: String: \"" + c.condition + "\""};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(log.Messages(), expected);
    }
}

TEST(OSCheck, ProductTypeIsRefreshedFromTheQueryForVersion60) {
    // The system reports Ultimate for its own numbers and Business for 6.0.
    std::vector<std::array<std::uint32_t, 4>> asked;
    std::optional<std::uint32_t> for60 = 6;
    // The query answers 1 for any numbers except 6.0; for 6.0 it returns whatever for60 holds at
    // the time of the call.
    CWinVersion win7(versions_test::NtRecord(6, 1, kX64, 1),
                     [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
                         asked.push_back({a, b, c, d});
                         return a == 6 && b == 0 ? for60 : std::optional<std::uint32_t>(1);
                     });
    ASSERT_EQ(win7.ProductType, 1u);
    // The query already ran once while win7 was built, for its own numbers, so asked is cleared to
    // see only what OSCheck asks.
    asked.clear();
    EXPECT_TRUE(OSCheck("S.B", win7));
    // Checking the 7 part asked once, for 6, 0, 0, 0, and stored the answer 6 in ProductType, so
    // Business now passes.
    EXPECT_EQ(win7.ProductType, 6u);
    EXPECT_EQ(asked, (std::vector<std::array<std::uint32_t, 4>>{{6, 0, 0, 0}}));

    // A failing query keeps the product type last stored.
    for60.reset();
    EXPECT_TRUE(OSCheck("S.B", win7));
    EXPECT_EQ(win7.ProductType, 6u);
    // With the query failing, the product type set by hand is what OSCheck sees: here 1, and
    // Business is refused.
    win7.ProductType = 1;
    EXPECT_FALSE(OSCheck("S.B", win7));

    // XP parts never ask.
    asked.clear();
    EXPECT_FALSE(OSCheck("X", win7));
    EXPECT_TRUE(asked.empty());
}

TEST(OSCheck, RunningSystemIsUnsupported) {
    LogCapture log;
    // The one-argument form checks the running system, which on this platform is unsupported for
    // any condition.
    EXPECT_FALSE(OSCheck("S.B"));
    EXPECT_FALSE(OSCheck("X"));
    const Lines expected = {"OSCheck: String: \"S.B\"", "OSCheck: Current OS Unsupported",
                            "OSCheck: String: \"X\"", "OSCheck: Current OS Unsupported"};
    EXPECT_EQ(log.Messages(), expected);
}

TEST(OSCheck, LongTextsAnswerWithoutExhaustingTheStack) {
    CWinVersion win7 = Build(kWin7Business);
    // A 200000-letter edition run is cut at a length that is still too long, which ends the check
    // false. The other two texts, the second with 1 << 20 = 1048576 characters, yield no matching
    // part.
    EXPECT_FALSE(OSCheck("S." + std::string(200000, 'B'), win7));
    EXPECT_FALSE(OSCheck("F.B." + std::string(200000, 'a'), win7));
    EXPECT_FALSE(OSCheck(std::string(1 << 20, 'Q'), win7));
    // Many good parts: the last one matches.
    std::string many;
    // On Windows 7 every X part and E part in this run mismatches, so the search walks all of them
    // before the closing S.B.1 matches.
    for (int i = 0; i < 5000; ++i)
        many += "X.1E.B";
    EXPECT_TRUE(OSCheck(many + "S.B.1", win7));
}

struct PartCase {
    std::string text;
    std::optional<std::pair<std::size_t, std::size_t>> part;  // position, length
};

// Each call returns true here. match holds the position and length of the next part, or nullopt
// when none follows.
TEST(OSCondition, FindsTheNextPart) {
    // "S.1.BE" stops at 3 because editions cannot follow the service pack, and "X.123" keeps two
    // digits of it. "E.BE" and "F.I.A" stop after three characters, while "T.P.AI" keeps both
    // groups. "QQS.BE" skips the S part and finds the one-letter E part at 5.
    const std::vector<PartCase> cases = {
        {"S.BE.1.A", {{0, 8}}},
        {"s.bueP.12.iA", {{0, 12}}},
        {"S.1.BE", {{0, 3}}},
        {"SX", {{0, 1}}},
        {"X.123", {{0, 4}}},
        {"E.BE", {{0, 3}}},
        {"F.I.A", {{0, 3}}},
        {"T.P.AI", {{0, 6}}},
        {"QQX", {{2, 1}}},
        {"QQS.B", std::nullopt},  // Vista and 7 parts only at the start
        {"QQS.BE", {{5, 1}}},
        {".BS", std::nullopt},
        {"", std::nullopt},
        // A run longer than any part is cut at a length that is still too long.
        {"S." + std::string(40, 'B'), {{0, 13}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<OsPartMatch> match;
        ASSERT_TRUE(FindOsPart(c.text, match, nullptr));
        ASSERT_EQ(match.has_value(), c.part.has_value());
        if (match) {
            EXPECT_EQ(match->position, c.part->first);
            EXPECT_EQ(match->length, c.part->second);
        }
    }
}

}  // namespace
}  // namespace tavrin
