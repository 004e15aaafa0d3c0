// The item record as the reader fills it from feed text: required values, the rules of each
// element and attribute, and what a dropped item leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/feed_test_support.h"

namespace tavrin {
namespace {

using feed_test::Feed;
using feed_test::Fixture;
using feed_test::Item;
using feed_test::OneItem;
using feed_test::ReadText;
using Text = std::optional<std::string>;
using Texts = std::vector<std::string>;

// Copies any iterable list of strings into a plain vector of strings, so record lists of any
// container type can be compared with the tables.
template <class A>
Texts ToTexts(const A& list) {
    return Texts(list.begin(), list.end());
}

// Reads one fixture that sets every part of the record and fixes how each value lands. The last
// checks cover fields the feed does not set: fTarget true, dwRead and dwClose 0, and no previous
// info.
TEST(ItemRecord, CompleteItemFillsEveryField) {
    const auto read = ReadText(Fixture("complete.xml"));
    ASSERT_EQ(read.result, 1);
    const RSS_ITEM& r = read.items.at(0);
    EXPECT_EQ(r.dwClass, 1u);
    EXPECT_EQ(r.pszMachine, "AB-12.*");
    EXPECT_EQ(r.pszSerial, "[0-9]{7}[A-Z]");
    EXPECT_EQ(r.pszOS, "V.B.06.I");
    EXPECT_EQ(r.pszPrein, "V1.00L10,V1.00L11");
    EXPECT_EQ(r.pszInstallCheck, "{5D1E0C3A-7F42-4B8E-9A61-3C0F2E8B7D14}");
    // The language attribute is read as hex (see Language), so the stored value is 0x0411 and not
    // decimal 411.
    EXPECT_EQ(r.wLanguage, 0x0411);
    EXPECT_EQ(r.dwClosedItemId, 101);
    EXPECT_EQ(r.dwClosedItemState, 2);
    EXPECT_EQ(r.pszTitle, "Battery pack replacement");
    EXPECT_EQ(r.pszLink, "https://notices.orvanta.example/n/102/index.html");
    EXPECT_EQ(r.pszDescription, "Some battery packs may overheat.");
    EXPECT_EQ(r.pszDate, "2024-03-01T09:00:00+09:00");
    EXPECT_EQ(r.dwId, 102u);
    EXPECT_EQ(r.dwCaseId, 7u);
    EXPECT_EQ(r.ppszCloseUrls, (Texts{"https://notices.orvanta.example/n/102/close.html",
                                      "https://notices.orvanta.example/n/102/done.html"}));
    EXPECT_EQ(r.pszNextUrl, "https://notices.orvanta.example/n/102/next.html");
    EXPECT_EQ(r.pszUpdateModule, "https://notices.orvanta.example/client/Tavrin");
    // The revision is stored as the code of a single upper-case letter.
    EXPECT_EQ(r.wEstimatedBatteryLotRevision, 'C');

    ASSERT_EQ(r.nFiles(), 1);
    EXPECT_EQ(r.ppszFileNames[0], "/opt/orvanta/tavrin/Tavrin");
    EXPECT_EQ(r.ppszFileDates[0], "2023/12/24");
    EXPECT_EQ(r.ppszFileOptions[0], "e");
    ASSERT_EQ(r.nDrivers(), 1);
    EXPECT_EQ(r.ppszDriverNames[0], "Orvanta Platform Device");
    EXPECT_EQ(r.ppszDriverVersions[0], "6.1.7600.16385");
    // A driver without tk:options still gets an absent entry, so names, versions and options stay
    // aligned by index.
    EXPECT_EQ(r.ppszDriverOptions[0], std::nullopt);
    EXPECT_EQ(r.pszBiosVersion, "V1.20L03");
    EXPECT_EQ(r.pszBiosOptions, "E");
    EXPECT_EQ(r.pszEcVersion, "V2.00L10 M00");
    EXPECT_EQ(r.pszEcOptions, std::nullopt);

    ASSERT_EQ(r.nBatteries(), 1);
    const RSS_BATTERY& b = r.pBatteries[0];
    EXPECT_EQ(b.pszName, "CGR-B/6[A-Z]");
    EXPECT_EQ(b.pszLot, "[0-9]{4}");
    EXPECT_EQ(b.ullIdFirst, 1000u);
    EXPECT_EQ(b.ullIdLast, 1999u);
    // Capacity and source are stored as signed integers, so a negative value would be kept as
    // written (see BatteryAttributes).
    EXPECT_EQ(b.nCapacity, 5800);
    EXPECT_EQ(b.nSource, 1);

    EXPECT_EQ(r.pszSendUrl, "https://notices.orvanta.example/n/102/send");
    EXPECT_EQ(r.pszAgreementMessageNext, "Send the data of this computer?");
    EXPECT_EQ(r.pszAgreementMessageNonTarget, "Your pack is not affected.");
    EXPECT_EQ(r.dwSkipAgreementDialog, 1u);
    EXPECT_EQ(r.pszManualUrl, "https://notices.orvanta.example/n/102/manual.html");
    EXPECT_EQ(r.pszTimeOut, "5;30;120");
    EXPECT_EQ(r.dwTimeOutDefault, 2u);

    ASSERT_EQ(r.nAutoFills(), 1);
    const RSS_AUTO_FILL& a = r.pAutoFills[0];
    EXPECT_EQ(a.pszAddress, "notices.orvanta.example/n/102/form");
    ASSERT_EQ(a.nForms(), 1);
    EXPECT_EQ(a.pForms[0].pszId, "entry");
    ASSERT_EQ(a.pForms[0].nFields(), 3);
    const auto& f = a.pForms[0].pFields;
    EXPECT_EQ(f[0].pszId, "model");
    EXPECT_EQ(f[0].nElementType, kElementText);
    EXPECT_EQ(f[0].nDataType, kDataMachine);
    EXPECT_EQ(f[0].pszValue, std::nullopt);
    EXPECT_EQ(f[1].pszId, std::nullopt);
    EXPECT_EQ(f[1].pszName, "lang");
    EXPECT_EQ(f[1].nElementType, kElementHidden);
    EXPECT_EQ(f[1].nDataType, kDataImmediate);
    EXPECT_EQ(f[1].pszValue, "ja");
    EXPECT_EQ(f[2].nElementType, kElementSelect);
    EXPECT_EQ(f[2].nDataType, kDataEstimatedBatteryLot);

    // Fields the feed does not set keep their initial values after a read.
    EXPECT_TRUE(r.fTarget);
    EXPECT_EQ(r.dwRead, 0u);
    EXPECT_EQ(r.dwClose, 0u);
    EXPECT_EQ(r.pszPreviousInfo, std::nullopt);
}

// An item without a value leaves the field absent, not empty.
TEST(ItemRecord, AbsentValuesStayAbsent) {
    // OneItem supplies class, date, id 1 and case 1, so only the body varies. An empty title
    // element gives an empty string, while elements never present stay nullopt. Numeric fields
    // keep their initial values: language 0, time-out default 1 and revision 0.
    const RSS_ITEM r = OneItem("<title></title>");
    ASSERT_TRUE(r.fTarget);
    EXPECT_EQ(r.pszTitle, "");
    for (const Text* absent :
         {&r.pszLink, &r.pszDescription, &r.pszMachine, &r.pszSerial, &r.pszOS, &r.pszPrein,
          &r.pszInstallCheck, &r.pszNextUrl, &r.pszUpdateModule, &r.pszBiosVersion, &r.pszEcVersion,
          &r.pszSendUrl, &r.pszManualUrl, &r.pszTimeOut})
        EXPECT_EQ(*absent, std::nullopt);
    EXPECT_EQ(r.wLanguage, 0);
    EXPECT_EQ(r.dwTimeOutDefault, 1u);
    EXPECT_EQ(r.wEstimatedBatteryLotRevision, 0);
}

// One item text and what should be kept of it. A zero id means the item must be dropped.
struct DropCase {
    const char* name;
    std::string item;
    // The kept record's id and class, or 0 when the item is dropped.
    std::uint32_t id;
    std::uint32_t itemClass = 0;
};

// Unlike Item, this adds no required values, so each required value can be left out in turn.
std::string Bare(const std::string& attributes, const std::string& body) {
    return "<item " + attributes + ">" + body + "</item>";
}

const std::string kDate = "<dc:date>2024-01-01</dc:date>";
const std::string kCase = "<tk:case-id>4</tk:case-id>";

// An item is kept only with a tk:class attribute whose name and value match exactly. "Tavrin"
// gives class 1, and "Class 2" and "Class 6" give 2 and 6, but "Class 7" is dropped. The item also
// needs a date element (an empty one counts), a nonzero id read loosely, and a nonzero case.
// Prefixes and names of these child elements match in any case.
TEST(ItemRecord, RequiredValuesAndClass) {
    const DropCase cases[] = {
        {"class Tavrin",
         Bare(R"(tk:class="Tavrin")", kDate + "<dc:identifier>5</dc:identifier>" + kCase), 5, 1},
        {"class 2",
         Bare(R"(tk:class="Class 2")", kDate + "<dc:identifier>5</dc:identifier>" + kCase), 5, 2},
        {"class 6",
         Bare(R"(tk:class="Class 6")", kDate + "<dc:identifier>5</dc:identifier>" + kCase), 5, 6},
        {"class in lower case",
         Bare(R"(tk:class="tavrin")", kDate + "<dc:identifier>5</dc:identifier>" + kCase), 0},
        {"class 7",
         Bare(R"(tk:class="Class 7")", kDate + "<dc:identifier>5</dc:identifier>" + kCase), 0},
        {"class with a blank",
         Bare(R"(tk:class="Tavrin ")", kDate + "<dc:identifier>5</dc:identifier>" + kCase), 0},
        {"class attribute in other case",
         Bare(R"(tk:Class="Tavrin")", kDate + "<dc:identifier>5</dc:identifier>" + kCase), 0},
        {"class without prefix",
         Bare(R"(class="Tavrin")", kDate + "<dc:identifier>5</dc:identifier>" + kCase), 0},
        {"no class", Bare("", kDate + "<dc:identifier>5</dc:identifier>" + kCase), 0},
        {"no date", Bare(R"(tk:class="Tavrin")", "<dc:identifier>5</dc:identifier>" + kCase), 0},
        {"empty date",
         Bare(R"(tk:class="Tavrin")", "<dc:date/><dc:identifier>5</dc:identifier>" + kCase), 5, 1},
        {"id 0", Bare(R"(tk:class="Tavrin")", kDate + "<dc:identifier>0</dc:identifier>" + kCase),
         0},
        {"id of letters",
         Bare(R"(tk:class="Tavrin")", kDate + "<dc:identifier>abc</dc:identifier>" + kCase), 0},
        {"id 12 and letters",
         Bare(R"(tk:class="Tavrin")", kDate + "<dc:identifier>12abc</dc:identifier>" + kCase), 12,
         1},
        {"id after blanks",
         Bare(R"(tk:class="Tavrin")", kDate + "<dc:identifier>  9</dc:identifier>" + kCase), 9, 1},
        {"id -1", Bare(R"(tk:class="Tavrin")", kDate + "<dc:identifier>-1</dc:identifier>" + kCase),
         0xFFFFFFFF, 1},
        {"no id", Bare(R"(tk:class="Tavrin")", kDate + kCase), 0},
        {"no case", Bare(R"(tk:class="Tavrin")", kDate + "<dc:identifier>5</dc:identifier>"), 0},
        {"case 0",
         Bare(R"(tk:class="Tavrin")",
              kDate + "<dc:identifier>5</dc:identifier><tk:case-id>0</tk:case-id>"),
         0},
        {"child names in other case",
         Bare(R"(tk:class="Tavrin")",
              "<DC:DATE>x</DC:DATE><Dc:Identifier>8</Dc:Identifier><TK:CASE-ID>4</TK:CASE-ID>"),
         8, 1},
        {"a later identifier replaces",
         Bare(R"(tk:class="Tavrin")",
              kDate + "<dc:identifier>5</dc:identifier><dc:identifier>0</dc:identifier>" + kCase),
         0},
    };
    // In the "id -1" row, the loose read gives int32 -1, which the record keeps as 0xFFFFFFFF. In
    // the "a later identifier replaces" row, the later 0 replaces the 5, so the item is dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = ReadText(Feed(c.item));
        // A dropped item is not a failure: the read returns 0 and hands back an empty array.
        if (c.id == 0) {
            EXPECT_EQ(read.result, 0);
            EXPECT_TRUE(read.items.empty());
            continue;
        }
        ASSERT_EQ(read.result, 1);
        EXPECT_EQ(read.items[0].dwId, c.id);
        EXPECT_EQ(read.items[0].dwClass, c.itemClass);
        EXPECT_EQ(read.items[0].dwCaseId, 4u);
    }
}

// The dropped second item's record is reused for the third: nothing of the second shows.
TEST(ItemRecord, DroppedItemLeavesNothingBehind) {
    // The fixture's middle item is dropped, and the third is read into the slot the second used.
    // Every field of that slot must hold only the third item's values or the initial ones,
    // including the time-out default of 1.
    const auto read = ReadText(Fixture("dropped_middle.xml"));
    ASSERT_EQ(read.result, 2);
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_EQ(read.items[0].pszTitle, "First");
    const RSS_ITEM& r = read.items[1];
    EXPECT_EQ(r.pszTitle, "Third");
    EXPECT_EQ(r.dwId, 3u);
    EXPECT_EQ(r.dwCaseId, 30u);
    EXPECT_EQ(r.dwClass, 3u);
    EXPECT_EQ(r.pszLink, std::nullopt);
    EXPECT_EQ(r.pszMachine, std::nullopt);
    EXPECT_EQ(r.wLanguage, 0);
    EXPECT_EQ(r.dwClosedItemId, 0);
    EXPECT_EQ(r.dwClosedItemState, 0);
    EXPECT_TRUE(r.ppszCloseUrls.empty());
    EXPECT_EQ(r.nFiles(), 0);
    // Zero capacity shows that the dropped item's file list was released, not just emptied.
    EXPECT_EQ(r.ppszFileNames.capacity(), 0u);
    EXPECT_EQ(r.nDrivers(), 0);
    EXPECT_EQ(r.pszBiosVersion, std::nullopt);
    EXPECT_EQ(r.nBatteries(), 0);
    EXPECT_EQ(r.pBatteries.capacity(), 0u);  // the slot count starts again
    EXPECT_EQ(r.pszSendUrl, std::nullopt);
    EXPECT_EQ(r.pszManualUrl, std::nullopt);
    EXPECT_EQ(r.pszTimeOut, std::nullopt);
    EXPECT_EQ(r.dwTimeOutDefault, 1u);
    EXPECT_EQ(r.wEstimatedBatteryLotRevision, 0);
    EXPECT_EQ(r.nAutoFills(), 0);
}

// Element names match in any case but not with a different prefix, and a later element replaces an
// earlier one. The text is joined from the text and CDATA of all descendants, leaving out comments
// and instructions, with references resolved. Blanks inside text are kept, but text made only of
// white space becomes "" because such nodes are dropped at parse.
TEST(ItemRecord, TextValues) {
    struct Case {
        const char* name;
        std::string body;
        Text title;
    };
    const Case cases[] = {
        {"upper-case element name", "<TITLE>Upper</TITLE>", "Upper"},
        {"later occurrence replaces", "<title>One</title><title>Two</title>", "Two"},
        {"text of descendants", "<title>a<b>b</b><!-- no -->c<?pi no?></title>", "abc"},
        {"CDATA", "<title><![CDATA[<x> & y]]></title>", "<x> & y"},
        {"references", "<title>&lt;&#x41;&amp;</title>", "<A&"},
        {"white space kept inside text", "<title>  a b  </title>", "  a b  "},
        {"white space only", "<title>   </title>", ""},
        {"prefixed title is another element", "<tk:title>No</tk:title>", std::nullopt},
        {"processing instruction named title", "<?title No?>", std::nullopt},
        {"UTF-8 text", "<title>電池パック</title>", "電池パック"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RSS_ITEM r = OneItem(c.body);
        ASSERT_TRUE(r.fTarget);
        EXPECT_EQ(r.pszTitle, c.title);
    }
}

// Close URLs are collected in document order under names in any case, empty ones included; other
// elements between them do not break the list.
TEST(ItemRecord, CloseUrlsKeepDocumentOrder) {
    const RSS_ITEM r = OneItem(
        "<tk:close-url>a</tk:close-url><title>t</title><TK:Close-Url>b</TK:Close-Url>"
        "<tk:close-url></tk:close-url>");
    EXPECT_EQ(r.ppszCloseUrls, (Texts{"a", "b", ""}));
}

// Only an upper-case letter A to Z as the first character counts, and the rest is ignored: "Z2"
// gives 'Z'. A lower-case letter, a leading digit or blank, or empty text gives 0.
TEST(ItemRecord, EstimatedBatteryLotRevision) {
    const std::pair<std::string, char> cases[] = {
        {"B", 'B'}, {"Z2", 'Z'}, {"b", 0}, {"1A", 0}, {"", 0}, {" A", 0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text \"" + text + "\"");
        const RSS_ITEM r = OneItem("<tk:estimated-battery-lot-revision>" + text +
                                   "</tk:estimated-battery-lot-revision>");
        ASSERT_TRUE(r.fTarget);
        EXPECT_EQ(r.wEstimatedBatteryLotRevision, expected);
    }
    // An unusable later value keeps the earlier letter.
    const RSS_ITEM r = OneItem(
        "<tk:estimated-battery-lot-revision>D</tk:estimated-battery-lot-revision>"
        "<tk:estimated-battery-lot-revision>x</tk:estimated-battery-lot-revision>");
    EXPECT_EQ(r.wEstimatedBatteryLotRevision, 'D');
}

// Attribute names must match exactly, unlike element names, so tk:Machine and an unprefixed
// machine leave pszMachine absent. An empty attribute gives an empty string rather than nothing.
TEST(ItemRecord, AttributesMatchExactNames) {
    const RSS_ITEM r = OneItem("", R"(tk:Machine="A" machine="B" tk:serial="" tk:os="S")");
    EXPECT_EQ(r.pszMachine, std::nullopt);
    EXPECT_EQ(r.pszSerial, "");
    EXPECT_EQ(r.pszOS, "S");
}

// The table follows the strict base-16 results of the number tests, with 0 for refused text and
// the value cut to its low 16 bits. "10411" is 0x10411, which becomes 0x0411, and "-1" becomes
// 0xFFFF.
TEST(ItemRecord, Language) {
    const std::pair<std::string, std::uint16_t> cases[] = {
        {"0411", 0x0411}, {"0411x", 0},      {"411", 0x0411}, {"0x0411", 0x0411},
        {"0804", 0x0804}, {" 0407", 0x0407}, {"0407 ", 0},    {"", 0},
        {"-1", 0xFFFF},   {"10411", 0x0411}, {"zz", 0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("tk:language \"" + text + "\"");
        const RSS_ITEM r = OneItem("", "tk:language=\"" + text + "\"");
        ASSERT_TRUE(r.fTarget);
        EXPECT_EQ(r.wLanguage, expected);
    }
}

// Both attributes must be present and pass a strict decimal read, which allows a leading blank and
// a plus sign but not a trailing blank. The id must be positive and the state must not be
// negative; otherwise both fields stay 0, even when one of them was valid.
TEST(ItemRecord, ClosedItemPairIsStoredOnlyWhole) {
    struct Case {
        std::string attributes;
        std::int32_t id;
        std::int32_t state;
    };
    const Case cases[] = {
        {R"(tk:closed-item-id="5" tk:closed-item-state="2")", 5, 2},
        {R"(tk:closed-item-id="5" tk:closed-item-state="0")", 5, 0},
        {R"(tk:closed-item-id="5")", 0, 0},
        {R"(tk:closed-item-state="2")", 0, 0},
        {R"(tk:closed-item-id="0" tk:closed-item-state="2")", 0, 0},
        {R"(tk:closed-item-id="-5" tk:closed-item-state="2")", 0, 0},
        {R"(tk:closed-item-id="5" tk:closed-item-state="-1")", 0, 0},
        {R"(tk:closed-item-id="5x" tk:closed-item-state="2")", 0, 0},
        {R"(tk:closed-item-id="5" tk:closed-item-state="2 ")", 0, 0},
        {R"(tk:closed-item-id=" 5" tk:closed-item-state="+2")", 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        const RSS_ITEM r = OneItem("", c.attributes);
        ASSERT_TRUE(r.fTarget);
        EXPECT_EQ(r.dwClosedItemId, c.id);
        EXPECT_EQ(r.dwClosedItemState, c.state);
    }
}

// The expected lists hold one entry for each kept element, aligned by index; an options entry is
// nullopt when the element has no tk:options.
struct ListCase {
    const char* name;
    std::string body;
    Texts names;
    Texts values;
    std::vector<Text> options;
};

// "tk:file" and "tk:driver" share their rules; each case is run for both.
TEST(ItemRecord, FileAndDriverConditions) {
    // An entry is kept only when it has exactly two children, a name and a value in either order;
    // white space does not count. A comment or text between them counts as a third child and drops
    // the entry. An invalid entry is skipped without disturbing its neighbours.
    const ListCase cases[] = {
        {"valid", "<E><tk:name>n</tk:name><tk:V>v</tk:V></E>", {"n"}, {"v"}, {std::nullopt}},
        {"either order", "<E><tk:V>v</tk:V><tk:name>n</tk:name></E>", {"n"}, {"v"}, {std::nullopt}},
        {"white space and line breaks between",
         "<E>\n  <tk:name>n</tk:name>\n\t<tk:V>v</tk:V>\r\n</E>",
         {"n"},
         {"v"},
         {std::nullopt}},
        {"options",
         "<E tk:options=\"xe\"><tk:name>n</tk:name><tk:V>v</tk:V></E>",
         {"n"},
         {"v"},
         {"xe"}},
        {"children in other case",
         "<E><TK:NAME>n</TK:NAME><Tk:V>v</Tk:V></E>",
         {"n"},
         {"v"},
         {std::nullopt}},
        {"comment between", "<E><tk:name>n</tk:name><!-- c --><tk:V>v</tk:V></E>", {}, {}, {}},
        {"text between", "<E><tk:name>n</tk:name>x<tk:V>v</tk:V></E>", {}, {}, {}},
        {"only a name", "<E><tk:name>n</tk:name></E>", {}, {}, {}},
        {"no children", "<E/>", {}, {}, {}},
        {"name twice", "<E><tk:name>n</tk:name><tk:name>m</tk:name></E>", {}, {}, {}},
        {"value twice", "<E><tk:V>v</tk:V><tk:V>w</tk:V></E>", {}, {}, {}},
        {"other child", "<E><tk:name>n</tk:name><tk:other>v</tk:other></E>", {}, {}, {}},
        {"three children", "<E><tk:name>n</tk:name><tk:V>v</tk:V><tk:V>w</tk:V></E>", {}, {}, {}},
        {"an invalid one between valid ones keeps them",
         "<E><tk:name>a</tk:name><tk:V>1</tk:V></E><E><tk:name>b</tk:name></E>"
         "<E tk:options=\"E\"><tk:V>3</tk:V><tk:name>c</tk:name></E>",
         {"a", "c"},
         {"1", "3"},
         {std::nullopt, "E"}},
    };
    const std::pair<std::string, std::string> kinds[] = {{"tk:file", "tk:date"},
                                                         {"tk:driver", "tk:version"}};
    for (const auto& [element, valueName] : kinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(element + ": " + c.name);
            std::string body = c.body;
            // The placeholder E is turned into the real element: "<E" covers start tags and
            // "<E/>", and end tags are replaced separately.
            for (std::size_t p; (p = body.find("<E")) != std::string::npos;)
                body.replace(p, 2, "<" + element);
            for (std::size_t p; (p = body.find("</E>")) != std::string::npos;)
                body.replace(p, 4, "</" + element + ">");
            // substr(3) strips "tk:" to leave "date" or "version". Both "tk:V>" and "Tk:V>" are
            // rewritten with the prefix kept as written, so the mixed-case row still tests a
            // prefix in other case; each form also matches inside end tags.
            const std::string v = valueName.substr(3);
            for (const char* form : {"tk:V>", "Tk:V>"}) {
                const std::string from = form;
                const std::string to = from.substr(0, 3) + v + ">";
                for (std::size_t p; (p = body.find(from)) != std::string::npos;)
                    body.replace(p, from.size(), to);
            }
            const RSS_ITEM r = OneItem(body);
            ASSERT_TRUE(r.fTarget);
            const bool file = element == "tk:file";
            const auto& names = file ? r.ppszFileNames : r.ppszDriverNames;
            const auto& values = file ? r.ppszFileDates : r.ppszDriverVersions;
            const auto& options = file ? r.ppszFileOptions : r.ppszDriverOptions;
            EXPECT_EQ(ToTexts(names), c.names);
            EXPECT_EQ(ToTexts(values), c.values);
            EXPECT_EQ(std::vector<Text>(options.begin(), options.end()), c.options);
            if (c.names.empty()) {
                // No list at all, not an empty one.
                EXPECT_EQ(names.capacity(), 0u);
                EXPECT_EQ(values.capacity(), 0u);
                EXPECT_EQ(options.capacity(), 0u);
            }
            // The other kind is untouched.
            EXPECT_EQ(file ? r.nDrivers() : r.nFiles(), 0);
        }
    }
}

// Seven batteries show that the list grows in steps of five, ending with ten slots. Each expected
// row holds the one attribute that the battery in the fixture sets.
TEST(ItemRecord, SevenBatteriesGrowTheListOnce) {
    const auto read = ReadText(Fixture("seven_batteries.xml"));
    ASSERT_EQ(read.result, 1);
    const RSS_ITEM& r = read.items[0];
    ASSERT_EQ(r.nBatteries(), 7);
    EXPECT_EQ(r.pBatteries.capacity(), 10u);
    struct Expected {
        std::string name;
        Text lot;
        std::uint64_t first, last;
        std::int32_t capacity, source;
    };
    const Expected expected[] = {
        {"CGR-1", std::nullopt, 100, 500, 0, 0},  // a range is kept
        {"CGR-2", std::nullopt, 0, 0, 0, 0},      // a range from 0 is not
        {"CGR-3", std::nullopt, 0, 0, 5800, 0},   // capacity
        {"CGR-4", std::nullopt, 0, 0, 0, 0},      // a unit after the number: ignored
        {"CGR-5", std::nullopt, 0, 0, 0, 2},      // source 2
        {"CGR-6", std::nullopt, 0, 0, 0, 0},      // source 3 is ignored
        {"CGR-7", "1[0-9]{3}", 0, 0, 0, 0},       // the nameless element before is skipped
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("battery " + std::to_string(i));
        const RSS_BATTERY& b = r.pBatteries[i];
        EXPECT_EQ(b.pszName, expected[i].name);
        EXPECT_EQ(b.pszLot, expected[i].lot);
        EXPECT_EQ(b.ullIdFirst, expected[i].first);
        EXPECT_EQ(b.ullIdLast, expected[i].last);
        EXPECT_EQ(b.nCapacity, expected[i].capacity);
        EXPECT_EQ(b.nSource, expected[i].source);
    }
}

TEST(ItemRecord, BatteryListGrowsFiveAtATime) {
    // 1 and 5 batteries give a capacity of 5, 6 gives 10 and 11 gives 15; the last name shows that
    // document order is kept.
    for (const std::size_t count : {1u, 5u, 6u, 11u}) {
        SCOPED_TRACE(std::to_string(count) + " batteries");
        std::string body;
        for (std::size_t i = 0; i < count; ++i)
            body += "<tk:battery tk:name=\"P" + std::to_string(i) + "\"/>";
        const RSS_ITEM r = OneItem(body);
        ASSERT_EQ(r.pBatteries.size(), count);
        EXPECT_EQ(r.pBatteries.capacity(), (count + 4) / 5 * 5);
        EXPECT_EQ(r.pBatteries.back().pszName, "P" + std::to_string(count - 1));
    }
}

// The id range follows IdRange. Capacity is read as strict decimal, so "4400 " gives 0 while -1 is
// kept. Source is kept when it is below 3, -1 included, and is otherwise 0. Attribute names must
// match exactly.
TEST(ItemRecord, BatteryAttributes) {
    struct Case {
        std::string attributes;
        std::uint64_t first, last;
        std::int32_t capacity, source;
    };
    const Case cases[] = {
        {R"(tk:id="100-500")", 100, 500, 0, 0},
        {R"(tk:id="0-500")", 0, 0, 0, 0},
        {R"(tk:id="100")", 0, 0, 0, 0},
        {R"(tk:capacity="4400")", 0, 0, 4400, 0},
        {R"(tk:capacity="4400 ")", 0, 0, 0, 0},
        {R"(tk:capacity="-1")", 0, 0, -1, 0},
        {R"(tk:source="1")", 0, 0, 0, 1},
        {R"(tk:source="3")", 0, 0, 0, 0},
        {R"(tk:source="-1")", 0, 0, 0, -1},  // below 3: "either pack"
        {R"(tk:source="x")", 0, 0, 0, 0},
        {R"(tk:ID="1-2" tk:Capacity="5" Source="1")", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        const RSS_ITEM r = OneItem("<tk:battery tk:name=\"N\" " + c.attributes + "/>");
        ASSERT_EQ(r.nBatteries(), 1);
        const RSS_BATTERY& b = r.pBatteries[0];
        EXPECT_EQ(b.ullIdFirst, c.first);
        EXPECT_EQ(b.ullIdLast, c.last);
        EXPECT_EQ(b.nCapacity, c.capacity);
        EXPECT_EQ(b.nSource, c.source);
    }
    // A battery needs an exact tk:name attribute, and a name child element does not count, yet the
    // battery element's own name matches in any case.
    EXPECT_EQ(OneItem("<tk:battery tk:Name=\"N\"/>").nBatteries(), 0);
    EXPECT_EQ(OneItem("<tk:battery><tk:name>N</tk:name></tk:battery>").nBatteries(), 0);
    EXPECT_EQ(OneItem("<TK:BATTERY tk:name=\"N\"/>").nBatteries(), 1);
}

// The values of a send-info element are taken only when it has a send URL. Inside one element the
// first occurrence of each child counts, with names matched in any case. The skip flag is read
// loosely, so "3x" gives 3. A later send-info with a send URL replaces all the values and clears
// the ones it lacks, while one without a send URL is ignored.
TEST(ItemRecord, SendInfo) {
    struct Case {
        const char* name;
        std::string body;
        Text sendUrl, next, nonTarget, manual;
        std::uint32_t skip;
    };
    const Case cases[] = {
        {"all values",
         "<tk:send-info><tk:send-url>s</tk:send-url><tk:agreement-message-next>n"
         "</tk:agreement-message-next><tk:agreement-message-non-target>o"
         "</tk:agreement-message-non-target><tk:skip-agreement-dialog>3x"
         "</tk:skip-agreement-dialog><tk:manual-url>m</tk:manual-url></tk:send-info>",
         "s", "n", "o", "m", 3},
        {"without send URL the manual page is not kept",
         "<tk:send-info><tk:manual-url>m</tk:manual-url><tk:skip-agreement-dialog>1"
         "</tk:skip-agreement-dialog></tk:send-info>",
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
        {"first occurrence of each counts, names without case",
         "<tk:send-info><TK:SEND-URL>s1</TK:SEND-URL><!-- c --><tk:send-url>s2</tk:send-url>"
         "<tk:manual-url>m1</tk:manual-url><tk:manual-url>m2</tk:manual-url><tk:x>y</tk:x>"
         "</tk:send-info>",
         "s1", std::nullopt, std::nullopt, "m1", 0},
        {"a later element replaces all values",
         "<tk:send-info><tk:send-url>s1</tk:send-url><tk:manual-url>m1</tk:manual-url>"
         "<tk:skip-agreement-dialog>1</tk:skip-agreement-dialog></tk:send-info>"
         "<tk:send-info><tk:send-url>s2</tk:send-url></tk:send-info>",
         "s2", std::nullopt, std::nullopt, std::nullopt, 0},
        {"a later element without send URL changes nothing",
         "<tk:send-info><tk:send-url>s1</tk:send-url><tk:manual-url>m1</tk:manual-url>"
         "</tk:send-info><tk:send-info><tk:manual-url>m2</tk:manual-url></tk:send-info>",
         "s1", std::nullopt, std::nullopt, "m1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RSS_ITEM r = OneItem(c.body);
        ASSERT_TRUE(r.fTarget);
        EXPECT_EQ(r.pszSendUrl, c.sendUrl);
        EXPECT_EQ(r.pszAgreementMessageNext, c.next);
        EXPECT_EQ(r.pszAgreementMessageNonTarget, c.nonTarget);
        EXPECT_EQ(r.pszManualUrl, c.manual);
        EXPECT_EQ(r.dwSkipAgreementDialog, c.skip);
    }
}

// The time-out element must have exactly two children, time and default in either order; white
// space does not count, but a comment does. The list is kept only with more than one delay. The
// default is read loosely and kept when it is below the number of delays and not negative;
// otherwise it is 1. For example, 3 of three delays falls back to 1.
TEST(ItemRecord, TimeOut) {
    struct Case {
        const char* name;
        std::string body;
        Text list;
        std::uint32_t preselected;
    };
    const Case cases[] = {
        {"default 2 of three", "<tk:time>5;30;120</tk:time><tk:default>2</tk:default>", "5;30;120",
         2},
        {"default 3 of three", "<tk:time>5;30;120</tk:time><tk:default>3</tk:default>", "5;30;120",
         1},
        {"default 0", "<tk:time>5;30</tk:time><tk:default>0</tk:default>", "5;30", 0},
        {"no default", "<tk:time>5;30;120</tk:time>", "5;30;120", 1},
        {"negative default", "<tk:time>5;30;120</tk:time><tk:default>-1</tk:default>", "5;30;120",
         1},
        {"default with letters", "<tk:default>2min</tk:default><tk:time>5;30;120</tk:time>",
         "5;30;120", 2},
        {"single delay", "<tk:time>5</tk:time><tk:default>0</tk:default>", std::nullopt, 1},
        {"no list", "<tk:default>0</tk:default>", std::nullopt, 1},
        {"names without case", "<TK:TIME>1;2</TK:TIME><Tk:Default>0</Tk:Default>", "1;2", 0},
        {"three children", "<tk:time>5;30</tk:time><tk:default>0</tk:default><tk:x/>", std::nullopt,
         1},
        {"comment makes three", "<tk:time>5;30</tk:time><!-- c --><tk:default>0</tk:default>",
         std::nullopt, 1},
        {"white space is no child", " <tk:time>5;30</tk:time>\n <tk:default>0</tk:default> ",
         "5;30", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RSS_ITEM r = OneItem("<tk:time-out>" + c.body + "</tk:time-out>");
        ASSERT_TRUE(r.fTarget);
        EXPECT_EQ(r.pszTimeOut, c.list);
        EXPECT_EQ(r.dwTimeOutDefault, c.preselected);
    }
}

// The bios or ec element must have exactly one child, a version element whose name matches in any
// case; a comment or text beside it, a second version, or any other child leaves both values
// absent. Options come from tk:options on the version, not on the outer element, which carries "E"
// here yet gives none.
TEST(ItemRecord, BiosAndEc) {
    struct Case {
        const char* name;
        std::string inner;
        Text version, options;
    };
    const Case cases[] = {
        {"version", "<tk:version>V1.20L03</tk:version>", "V1.20L03", std::nullopt},
        {"options on the version", "<tk:version tk:options=\"e\">V1</tk:version>", "V1", "e"},
        {"name without case", "<TK:Version>V1</TK:Version>", "V1", std::nullopt},
        {"white space around", "\n  <tk:version>V1</tk:version>\n", "V1", std::nullopt},
        {"comment beside the version", "<tk:version>V1</tk:version><!-- old -->", std::nullopt,
         std::nullopt},
        {"text beside the version", "x<tk:version>V1</tk:version>", std::nullopt, std::nullopt},
        {"two versions", "<tk:version>V1</tk:version><tk:version>V2</tk:version>", std::nullopt,
         std::nullopt},
        {"other child", "<tk:name>V1</tk:name>", std::nullopt, std::nullopt},
        {"text only", "V1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RSS_ITEM bios = OneItem("<tk:bios tk:options=\"E\">" + c.inner + "</tk:bios>");
        ASSERT_TRUE(bios.fTarget);
        EXPECT_EQ(bios.pszBiosVersion, c.version);
        EXPECT_EQ(bios.pszBiosOptions, c.options);
        EXPECT_EQ(bios.pszEcVersion, std::nullopt);
        const RSS_ITEM ec = OneItem("<TK:EC>" + c.inner + "</TK:EC>");
        EXPECT_EQ(ec.pszEcVersion, c.version);
        EXPECT_EQ(ec.pszEcOptions, c.options);
        EXPECT_EQ(ec.pszBiosVersion, std::nullopt);
    }
}

TEST(ItemRecord, AutoFillFields) {
    struct Case {
        const char* name;
        std::string attributes;
        std::string text;
        // In a discarded field the slot stays, with element type 0 and every text absent.
        std::uint32_t elementType;  // 0: discarded, every other value as below
        std::uint32_t dataType;
        Text id, fieldName, value;
    };
    // The element type must be exactly text, hidden or select. The data type must be absent or one
    // of the listed names in lower case. There must be an id or a name; when both are given, only
    // the id is stored. The element text is kept as the value only for immediate data.
    const Case cases[] = {
        {"immediate text", R"(tk:element-type="text" tk:id="a")", "v", kElementText, kDataImmediate,
         "a", std::nullopt, "v"},
        {"explicit immediate", R"(tk:element-type="select" tk:data-type="immediate" tk:name="n")",
         "v", kElementSelect, kDataImmediate, std::nullopt, "n", "v"},
        {"id wins over name", R"(tk:element-type="hidden" tk:id="a" tk:name="n")", "",
         kElementHidden, kDataImmediate, "a", std::nullopt, ""},
        {"battery name", R"(tk:element-type="text" tk:id="a" tk:data-type="battery-name")", "v",
         kElementText, kDataBatteryName, "a", std::nullopt, std::nullopt},
        {"battery lot", R"(tk:element-type="text" tk:id="a" tk:data-type="battery-lot")", "",
         kElementText, kDataBatteryLot, "a", std::nullopt, std::nullopt},
        {"machine head", R"(tk:element-type="text" tk:id="a" tk:data-type="machine-head")", "",
         kElementText, kDataMachineHead, "a", std::nullopt, std::nullopt},
        {"machine tail", R"(tk:element-type="text" tk:id="a" tk:data-type="machine-tail")", "",
         kElementText, kDataMachineTail, "a", std::nullopt, std::nullopt},
        {"serial", R"(tk:element-type="text" tk:id="a" tk:data-type="serial")", "", kElementText,
         kDataSerial, "a", std::nullopt, std::nullopt},
        {"data type in other case", R"(tk:element-type="text" tk:id="a" tk:data-type="Machine")",
         "v", 0, kDataImmediate, std::nullopt, std::nullopt, std::nullopt},
        {"immediate in other case", R"(tk:element-type="text" tk:id="a" tk:data-type="Immediate")",
         "v", 0, kDataImmediate, std::nullopt, std::nullopt, std::nullopt},
        {"element type in other case", R"(tk:element-type="Text" tk:id="a")", "v", 0,
         kDataImmediate, std::nullopt, std::nullopt, std::nullopt},
        {"unlisted element type", R"(tk:element-type="radio" tk:id="a")", "v", 0, kDataImmediate,
         std::nullopt, std::nullopt, std::nullopt},
        {"no element type", R"(tk:id="a")", "v", 0, kDataImmediate, std::nullopt, std::nullopt,
         std::nullopt},
        {"neither id nor name", R"(tk:element-type="text")", "v", 0, kDataImmediate, std::nullopt,
         std::nullopt, std::nullopt},
        {"attribute names are exact", R"(tk:Element-Type="text" tk:id="a")", "v", 0, kDataImmediate,
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The field stands between two valid ones and keeps its place.
        const RSS_ITEM r = OneItem(
            "<tk:auto-fill tk:address=\"p\"><tk:fill-form tk:id=\"f\">"
            "<tk:fill-field tk:element-type=\"text\" tk:id=\"first\"/>"
            "<tk:fill-field " +
            c.attributes + ">" + c.text +
            "</tk:fill-field>"
            "<tk:fill-field tk:element-type=\"text\" tk:id=\"last\"/>"
            "</tk:fill-form></tk:auto-fill>");
        ASSERT_EQ(r.nAutoFills(), 1);
        ASSERT_EQ(r.pAutoFills[0].nForms(), 1);
        const auto& fields = r.pAutoFills[0].pForms[0].pFields;
        // Three fields even when the middle one is discarded: the slot is kept, so later fields
        // keep their positions.
        ASSERT_EQ(fields.size(), 3u);
        EXPECT_EQ(fields[0].pszId, "first");
        EXPECT_EQ(fields[2].pszId, "last");
        const RSS_FILL_FIELD& f = fields[1];
        EXPECT_EQ(f.nElementType, c.elementType);
        EXPECT_EQ(f.nDataType, c.dataType);
        EXPECT_EQ(f.pszId, c.id);
        EXPECT_EQ(f.pszName, c.fieldName);
        EXPECT_EQ(f.pszValue, c.value);
    }
}

// Only lower-case auto-fill and fill-form elements count, and only as direct children. A block
// without an address reads none of its forms. A form without an id keeps its slot but reads no
// fields. A field nested in another element inside the form is not read.
TEST(ItemRecord, AutoFillBlocksAndForms) {
    const RSS_ITEM r = OneItem(R"(
        <tk:auto-fill><tk:fill-form tk:id="ignored"/></tk:auto-fill>
        <tk:auto-fill tk:address="page">
          <tk:fill-form><tk:fill-field tk:element-type="text" tk:id="x"/></tk:fill-form>
          <TK:FILL-FORM tk:id="other case"/>
          <tk:fill-form tk:id="f">
            <tk:fill-field tk:element-type="text" tk:id="a"/>
            <tk:group><tk:fill-field tk:element-type="text" tk:id="nested"/></tk:group>
          </tk:fill-form>
        </tk:auto-fill>
        <TK:AUTO-FILL tk:address="other case"/>
        <tk:send-info><tk:auto-fill tk:address="not a direct child"/></tk:send-info>)");
    // The block inside send-info and the upper-case block are not counted, which leaves the one
    // without an address and the one at "page".
    ASSERT_EQ(r.nAutoFills(), 2);
    EXPECT_EQ(r.pAutoFills[0].pszAddress, std::nullopt);
    EXPECT_EQ(r.pAutoFills[0].nForms(), 0);
    const RSS_AUTO_FILL& block = r.pAutoFills[1];
    EXPECT_EQ(block.pszAddress, "page");
    ASSERT_EQ(block.nForms(), 2);
    EXPECT_EQ(block.pForms[0].pszId, std::nullopt);
    EXPECT_EQ(block.pForms[0].nFields(), 0);
    EXPECT_EQ(block.pForms[1].pszId, "f");
    ASSERT_EQ(block.pForms[1].nFields(), 1);
    EXPECT_EQ(block.pForms[1].pFields[0].pszId, "a");
}

TEST(ItemRecord, UnknownElementsCommentsAndInstructionsAreIgnored) {
    // A comment, a processing instruction named link and unknown elements set nothing; pszLink
    // stays absent and the title comes from the direct title element.
    const RSS_ITEM r = OneItem(
        "<!-- title --><?link x?><guid>x</guid><tk:unknown><title>inner</title>"
        "</tk:unknown><title>t</title>");
    ASSERT_TRUE(r.fTarget);
    EXPECT_EQ(r.pszTitle, "t");
    EXPECT_EQ(r.pszLink, std::nullopt);
}

}  // namespace
}  // namespace tavrin
