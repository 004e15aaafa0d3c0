// The walk and the conditions that need only PC_INFO and the environment.
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "client/selection/pattern_match.h"
#include "platform/ui_language.h"
#include "tests/support/selection_fixture.h"

namespace {

using selection_test::SelectionFixture;
using tavrin::RSS_BATTERY;
using tavrin::RSS_ITEM;

// Adds nothing to SelectionFixture. The tests below set the machine through ctx_ and the locale
// through env_, and read the log the selection writes.
class Selection : public SelectionFixture {};

struct IdentityCase {
    const char* pattern;
    const char* model;
    bool applies;
};

// The log shows each pattern wrapped in ^ and $. Yet "ab|cd" accepts "abxyz" and "xyzcd", so the
// anchors bind to each alternative separately rather than to the whole. Case counts, an empty
// pattern matches an empty model, and a pattern that fails to compile rejects the item.
TEST_F(Selection, ModelPatternsAreAnchoredButAnAlternationBindsMoreWeakly) {
    const IdentityCase cases[] = {
        {"AB-12.*", "AB-12CDEFGH", true},
        {"AB-12", "AB-12CDEFGH", false},
        {"ab|cd", "abxyz", true},  // begins with ab
        {"ab|cd", "xyzcd", true},  // ends with cd
        {"ab|cd", "xabx", false},
        {"ab-12.*", "AB-12CDEFGH", false},  // case counts
        {"AB-1[0-9]CD.{4}", "AB-12CDEFGH", true},
        {"", "", true},
        {"AB-12(", "AB-12(", false},  // does not compile
    };
    for (const auto& c : cases) {
        ctx_.pcInfo.szModel = c.model;
        RSS_ITEM item = Item(1);
        item.pszMachine = c.pattern;
        EXPECT_EQ(Applies(item), c.applies) << c.pattern << " / " << c.model;
        // The match line is logged for every pattern, even one that then fails to compile.
        EXPECT_TRUE(Logged(std::string("Match String is ^") + c.pattern + "$")) << c.pattern;
    }
}

TEST_F(Selection, ModelStepLogsItsLinesAndAnAbsentPatternPasses) {
    RSS_ITEM item = Item(7, 3);
    item.pszMachine = "AB-12.*";
    ASSERT_TRUE(Applies(item));
    // Each later condition that is left unset logs its "is not specified" line in the order the
    // steps run: serial, OS, Prein, language, InstallCheckGUID and battery.
    EXPECT_EQ(MessagesFrom("GetNextItem entered", 12),
              (std::vector<std::string>{
                  "GetNextItem entered", "check item id=7 (case=3).", "Match String is ^AB-12.*$",
                  "Matched", "Serial is not specified.", "OS is not specified.",
                  "Prein is not specified.", "Language is not specified.",
                  "InstallCheckGUID is not specified.", "Battery is not specified."}));
    // Item 8 has no model pattern, so the model step passes and logs that the machine name is not
    // specified.
    EXPECT_TRUE(Applies(Item(8)));
    EXPECT_TRUE(Logged("Machine name is not specified."));
}

TEST_F(Selection, ARejectedItemLogsTheLaterStepsAsNotSpecified) {
    RSS_ITEM item = Item(7);
    item.pszMachine = "XY-.*";
    item.pszSerial = "4K.*";
    item.pszOS = "S";
    item.wLanguage = 0x0409;
    item.pBatteries.push_back({"PA", std::nullopt, 0, 0, 0, 0});
    EXPECT_FALSE(Applies(item));
    // After the model fails, the serial, OS, language and battery conditions are set but are still
    // logged as not specified, because none of them is evaluated.
    EXPECT_EQ(MessagesFrom("Match String is ^XY-.*$", 8),
              (std::vector<std::string>{
                  "Match String is ^XY-.*$", "Unmatched", "Serial is not specified.",
                  "OS is not specified.", "Prein is not specified.", "Language is not specified.",
                  "InstallCheckGUID is not specified.", "Battery is not specified."}));
}

TEST_F(Selection, SerialPatternAndParseErrors) {
    RSS_ITEM item = Item(1);
    item.pszSerial = "4K0[0-9]+H";
    EXPECT_TRUE(Applies(item));
    // A pattern that compiles logs "Parse OK, then..." before its match result.
    EXPECT_EQ(
        MessagesFrom("Match String is ^4K0[0-9]+H$", 3),
        (std::vector<std::string>{"Match String is ^4K0[0-9]+H$", "Parse OK, then...", "Matched"}));

    // The unclosed bracket does not compile. The log carries std::regex's error_brack code as a
    // number, and the item is rejected.
    item.pszSerial = "4K0[0-9";
    EXPECT_FALSE(Applies(item));
    EXPECT_TRUE(
        Logged("Parse Error (" + std::to_string(int(std::regex_constants::error_brack)) + ")"));
}

TEST_F(Selection, PatternsLongerThan97UnitsAreRefusedLikeBadPatterns) {
    // 95 'A's plus ".*" make 97 units, the longest pattern accepted. Adding one unit is refused
    // with error_complexity even though the pattern would match the model.
    const std::string fits = std::string(95, 'A') + ".*";  // 97
    ctx_.pcInfo.szModel = std::string(95, 'A') + "B";
    RSS_ITEM item = Item(1);
    item.pszMachine = fits;
    EXPECT_TRUE(Applies(item));
    item.pszMachine = fits + "B";  // 98: would match, but is refused
    EXPECT_FALSE(Applies(item));
    EXPECT_TRUE(Logged("Parse Error (" +
                       std::to_string(int(std::regex_constants::error_complexity)) + ")"));
    // The limit counts UTF-16 units, not bytes.
    const std::string accented = std::string(96, 'A') + "\xC3\xA9";  // 97 units, 98 bytes
    // 96 'A's and an é make 97 UTF-16 units but 98 bytes, so this pattern compiles only if the
    // limit counts units.
    const auto r = tavrin::MatchPattern(accented, accented, tavrin::MatchMode::Whole);
    EXPECT_TRUE(r.compiled && r.matched);
}

TEST_F(Selection, PatternsSeeCharactersNotBytes) {
    // '.' matches é as one character, and a 9-byte text of three characters matches ^.{3}$, so
    // patterns see decoded characters.
    EXPECT_TRUE(tavrin::MatchPattern("AB.CD",
                                     "AB\xC3\xA9"
                                     "CD",
                                     tavrin::MatchMode::Whole)
                    .matched);
    EXPECT_TRUE(tavrin::MatchPattern("^.{3}$", "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86",
                                     tavrin::MatchMode::Search)
                    .matched);
}

struct BatteryCase {
    const char* name;
    RSS_BATTERY entry;
    bool applies;
};

// A name is searched anywhere in the pack name, and a lot must match the whole lot. An id range or
// capacity of 0 is not checked. Source 1 looks only at pack A and source 2 only at pack B, while
// source 0 looks at both. The item applies when a pack meets every set field of the entry. An
// empty name matches nothing.
TEST_F(Selection, BatteryEntries) {
    // Pack A: PA3534U-1BRS, id 14072300513, 48000 mWh, lot 3K1X, read now.
    // Pack B: PABAS0241, id 15010100001, 62000 mWh, lot 7Q2Z, from the cache.
    const BatteryCase cases[] = {
        {"name searched anywhere", {"3534U", std::nullopt, 0, 0, 0, 0}, true},
        {"name of neither pack", {"PX99", std::nullopt, 0, 0, 0, 0}, false},
        {"lot must be whole: part", {"PA3534U", "3K1", 0, 0, 0, 0}, false},
        {"lot must be whole: all", {"PA3534U", "3K1.", 0, 0, 0, 0}, true},
        {"lot of pack B", {"PA", "7Q2Z", 0, 0, 0, 0}, true},
        {"id range holding only pack B",
         {"PA", std::nullopt, 15000000000ull, 15099999999ull, 0, 0},
         true},
        {"id range holding neither", {"PA", std::nullopt, 1, 2, 0, 0}, false},
        {"capacity of pack B", {"PA", std::nullopt, 0, 0, 62000, 0}, true},
        {"capacity of neither", {"PA", std::nullopt, 0, 0, 50000, 0}, false},
        {"source 1 with pack B's name", {"PABAS", std::nullopt, 0, 0, 0, 1}, false},
        {"source 2 with pack B's name", {"PABAS", std::nullopt, 0, 0, 0, 2}, true},
        {"source 2 with pack A's name", {"PA3534U", std::nullopt, 0, 0, 0, 2}, false},
        {"bad lot rejects only that pack", {"PA", "(", 0, 0, 0, 0}, false},
        {"no name", {"", std::nullopt, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        RSS_ITEM item = Item(1);
        item.pBatteries.push_back(c.entry);
        EXPECT_EQ(Applies(item), c.applies) << c.name;
    }
}

// Under source 1 the filter names pack A, fails to match it, and then finds no pack for source 1
// among the rest, so the entry fails.
TEST_F(Selection, SourceOneExaminesPackAAndSkipsTheCachedPackB) {
    RSS_ITEM item = Item(1);
    item.pBatteries.push_back({"NOPE", std::nullopt, 0, 0, 0, 1});
    EXPECT_FALSE(Applies(item));
    EXPECT_EQ(MessagesFrom("Battery filter:", 7),
              (std::vector<std::string>{
                  "Battery filter:", "Check filter:", "Battery name(PA3534U-1BRS).", "Unmatched",
                  "Check filter:", "Battery source(1) is not exist.", "Battery doesn't match"}));
}

TEST_F(Selection, ABadNamePatternLeavesItsEntryAndTheNextEntryIsTried) {
    RSS_ITEM item = Item(1);
    item.pBatteries.push_back({"PA[", std::nullopt, 0, 0, 0, 0});
    item.pBatteries.push_back({"PABAS", std::nullopt, 0, 0, 0, 0});
    // The entry whose pattern fails to compile is dropped after pack A and the next entry is
    // tried. That entry reaches pack B, so the item applies and no overall failure is logged.
    EXPECT_TRUE(Applies(item));
    const auto m = MessagesFrom("Battery filter:", 4);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[3].rfind("Parse Error (", 0), 0u);
    EXPECT_EQ(m[2], "Battery name(PA3534U-1BRS).");
    EXPECT_TRUE(Logged("Battery name(PABAS0241)."));  // the second entry reaches pack B
    EXPECT_FALSE(Logged("Battery doesn't match"));
}

struct LanguageCase {
    const char* locale;
    std::uint16_t required;
    bool applies;
};

// A required language matches the user's when both share a primary language, but Chinese splits
// into two groups: Traditional for Taiwan, Hong Kong and Macau, and Simplified for China and
// Singapore. With no user language, as with C or POSIX, the condition holds.
TEST_F(Selection, LanguageGroups) {
    const LanguageCase cases[] = {
        {"zh_TW.UTF-8", 0x0C04, true},   // Taiwan and Hong Kong: both traditional
        {"zh_TW.UTF-8", 0x1404, true},   // Macau
        {"zh_TW.UTF-8", 0x0804, false},  // simplified
        {"zh_TW.UTF-8", 0x0411, false},  // Japanese
        {"zh_CN.UTF-8", 0x1004, true},   // Singapore: simplified
        {"zh_CN.UTF-8", 0x0404, false},
        {"de_DE.UTF-8", 0x0807, true},  // Swiss German: same primary language
        {"de_DE.UTF-8", 0x0409, false},
        {"ja_JP.UTF-8", 0x0411, true},
        {"C", 0x0411, true},  // no user language: holds
        {"POSIX", 0x0409, true},
    };
    for (const auto& c : cases) {
        env_.Set("LANG", std::string(c.locale));
        RSS_ITEM item = Item(1);
        item.wLanguage = c.required;
        EXPECT_EQ(Applies(item), c.applies) << c.locale << " " << c.required;
        // The required id is logged in decimal whether or not it holds.
        EXPECT_TRUE(Logged("Required language (" + std::to_string(c.required) + ")"));
    }
}

// GetUserDefaultUILanguage takes the first variable set among LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG. Each Set here adds a higher variable, and the result follows it. The charset and @modifier
// are ignored, and LANGUAGE gives its first colon-separated entry.
TEST_F(Selection, TheUserLanguageComesFromTheFirstLocaleVariableSet) {
    env_.Set("LANG", std::string("ja_JP.UTF-8"));
    EXPECT_EQ(platform::GetUserDefaultUILanguage(), 0x0411);
    env_.Set("LC_MESSAGES", std::string("fr_CH.UTF-8"));
    EXPECT_EQ(platform::GetUserDefaultUILanguage(), 0x100C);
    env_.Set("LC_ALL", std::string("de_AT.UTF-8@euro"));
    EXPECT_EQ(platform::GetUserDefaultUILanguage(), 0x0C07);
    env_.Set("LANGUAGE", std::string("zh_HK:en_US"));
    EXPECT_EQ(platform::GetUserDefaultUILanguage(), 0x0C04);
    // An empty LANGUAGE is skipped, so LC_ALL's de_AT decides again and gives 0x0C07.
    env_.Set("LANGUAGE", std::string(""));  // empty counts as unset
    EXPECT_EQ(platform::GetUserDefaultUILanguage(), 0x0C07);
    EXPECT_EQ(platform::LanguageIdFromLocale("en"), 0x0409);
    // A territory the table lacks falls back to the language's primary id. A bare "zh" means
    // Simplified Chinese, and C or an unknown locale gives 0.
    EXPECT_EQ(platform::LanguageIdFromLocale("de_BE"), 0x0407);  // territory the table lacks
    EXPECT_EQ(platform::LanguageIdFromLocale("zh"), 0x0804);
    EXPECT_EQ(platform::LanguageIdFromLocale("C.UTF-8"), 0);
    EXPECT_EQ(platform::LanguageIdFromLocale("xx_YY"), 0);
}

struct FirmwareCase {
    const char* name;
    std::optional<std::string> bios, biosOptions, ec, ecOptions;
    bool applies;
};

// A stated version is the one required. The condition holds when the installed version is older,
// for example installed V2.00L10 against a required V2.00L11. An option holding e or E also
// accepts a newer installed version, but never an equal one. BIOS and EC are alternatives, so one
// holding is enough, while an unparsable version fails.
TEST_F(Selection, FirmwareVersions) {
    // BIOS V2.00L10, EC V1.50L00.
    const FirmwareCase cases[] = {
        {"BIOS older than required", "V2.00L11", std::nullopt, std::nullopt, std::nullopt, true},
        {"BIOS newer", "V2.00L09", std::nullopt, std::nullopt, std::nullopt, false},
        {"BIOS newer with e", "V2.00L09", "e", std::nullopt, std::nullopt, true},
        {"BIOS newer with E", "V2.00L09", "xE", std::nullopt, std::nullopt, true},
        {"BIOS equal", "V2.00L10", std::nullopt, std::nullopt, std::nullopt, false},
        {"BIOS equal with e", "V2.00L10", "e", std::nullopt, std::nullopt, false},
        {"EC that does not parse", std::nullopt, std::nullopt, "garbage", "e", false},
        {"EC older", std::nullopt, std::nullopt, "V1.60L00", std::nullopt, true},
        {"BIOS fails, EC holds", "V2.00L10", std::nullopt, "V1.60L00", std::nullopt, true},
    };
    for (const auto& c : cases) {
        RSS_ITEM item = Item(1);
        item.pszBiosVersion = c.bios;
        item.pszBiosOptions = c.biosOptions;
        item.pszEcVersion = c.ec;
        item.pszEcOptions = c.ecOptions;
        EXPECT_EQ(Applies(item), c.applies) << c.name;
    }
}

TEST_F(Selection, TheWalkGoesInOrderStepsBackAndEndsCleanly) {
    for (std::uint32_t id : {1u, 2u, 3u, 4u})
        ctx_.pItems.push_back(Item(id));
    // Item 2 fails its model and item 4 fails its EC, so the walk yields items 1 and 3.
    ctx_.pItems[1].pszMachine = "XY.*";
    ctx_.pItems[3].pszEcVersion = "V0.10L00";  // installed EC is newer: rejected

    // -1 places the walk before the first item. After each call nCurrentItem holds the index of
    // the item returned, and pCurrentItem points at it.
    ctx_.nCurrentItem = -1;
    RSS_ITEM* first = tavrin::GetNextItem(&ctx_);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->dwId, 1u);
    EXPECT_EQ(ctx_.nCurrentItem, 0);
    EXPECT_EQ(ctx_.pCurrentItem, first);

    // Stepping back evaluates the same item again.
    ctx_.nCurrentItem -= 1;
    // Lowering the index by one makes the next call evaluate index 0 again.
    EXPECT_EQ(tavrin::GetNextItem(&ctx_), first);

    RSS_ITEM* third = tavrin::GetNextItem(&ctx_);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->dwId, 3u);
    EXPECT_EQ(ctx_.nCurrentItem, 2);
    // A skipped item is left marked as not a target.
    EXPECT_FALSE(ctx_.pItems[1].fTarget);

    // Past the end, the index rests at the item count, 4, and each further call returns nullptr
    // without moving it.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(tavrin::GetNextItem(&ctx_), nullptr);
        EXPECT_EQ(ctx_.nCurrentItem, 4);
        EXPECT_EQ(ctx_.pCurrentItem, nullptr);
    }
    // A rejected record stays rejected on a second walk, even when its condition now holds.
    ctx_.pcInfo.szModel = "XY-1";
    // The second walk keeps the targets marked by the first, so item 2 is still skipped although
    // the model now matches its pattern.
    EXPECT_EQ(Walk(), (std::vector<std::uint32_t>{1, 3}));
}

// An empty item list or a null context gives nullptr and leaves the index and current item as they
// were.
TEST_F(Selection, WithoutItemsNothingChanges) {
    ctx_.nCurrentItem = 5;
    RSS_ITEM other = Item(9);
    ctx_.pCurrentItem = &other;
    EXPECT_EQ(tavrin::GetNextItem(&ctx_), nullptr);
    EXPECT_EQ(ctx_.nCurrentItem, 5);
    EXPECT_EQ(ctx_.pCurrentItem, &other);
    EXPECT_EQ(tavrin::GetNextItem(nullptr), nullptr);
}

// Any negative index starts the walk at the first item, not only -1.
TEST_F(Selection, AWalkPositionBelowTheStartBeginsAtTheFirstItem) {
    ctx_.pItems.push_back(Item(1));
    ctx_.nCurrentItem = -7;
    RSS_ITEM* item = tavrin::GetNextItem(&ctx_);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ctx_.nCurrentItem, 0);
}

// With no channel, the closed-item state cannot be read, which is logged as "get close failed".
// The state then counts as 0, so the item applies only when it requires state 0.
TEST_F(Selection, AClosedItemConditionWithoutAChannelReadsNoStateAndNeedsZero) {
    RSS_ITEM item = Item(2, 12);
    item.dwClosedItemId = 1;
    item.dwClosedItemState = 0;
    EXPECT_TRUE(Applies(item));
    EXPECT_TRUE(Logged("get close failed"));
    item.dwClosedItemState = 1;
    EXPECT_FALSE(Applies(item));
}

}  // namespace
