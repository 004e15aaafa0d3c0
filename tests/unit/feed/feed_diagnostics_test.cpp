// What the reader tells a listener: each dropped item with every reason that applies, each part
// of a kept item it leaves out, and a document it cannot read; and that the records it keeps are
// the same with a listener as without.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "client/feed/feed_diagnostics.h"
#include "tests/support/feed_test_support.h"

namespace tavrin {
namespace {

using feed_test::Feed;
using feed_test::Fixture;
using feed_test::Item;
using Kind = FeedDiagnostic::Kind;

// One read's outcome: the reader's return value, the items kept, and each note in the order it was
// reported.
struct Heard {
    std::int32_t result = 0;
    RSS_ITEMS items;
    std::vector<FeedDiagnostic> notes;
};

// Parses the XML, then reads it with a listener that appends every note; the parse status is
// passed on so an unreadable document gets a note too.
Heard ReadHeard(std::string_view xml) {
    feed::FeedDocument doc;
    const auto status = doc.Parse(xml);
    Heard out;
    // listen must outlive the call, since its address is handed to the reader.
    const FeedDiagnostics listen = [&out](const FeedDiagnostic& d) { out.notes.push_back(d); };
    out.result = feed::ReadParsedFeed(doc, status, out.items, &listen);
    return out;
}

TEST(FeedDiagnostics, DroppedItemsCarryEveryReasonThatApplies) {
    struct Case {
        const char* name;
        std::string item;
        std::string reason;
    };
    // Each bad item follows one good item; a reason lists every fault that applies, joined by ";
    // ", as the bad numbers case shows.
    const Case cases[] = {
        {"no date",
         "<item tk:class=\"Tavrin\"><dc:identifier>4</dc:identifier>"
         "<tk:case-id>1</tk:case-id></item>",
         "dc:date is missing"},
        {"bad numbers",
         "<item tk:class=\"Tavrin\"><dc:date>d</dc:date><dc:identifier>x7</dc:identifier></item>",
         "dc:identifier \"x7\" does not read as a positive number; tk:case-id is missing"},
        {"unknown class",
         "<item tk:class=\"Class 7\"><dc:date>d</dc:date>"
         "<dc:identifier>5</dc:identifier><tk:case-id>1</tk:case-id></item>",
         "tk:class \"Class 7\" is not Tavrin or Class 2 to Class 6"},
        {"no class",
         "<item><dc:date>d</dc:date><dc:identifier>5</dc:identifier>"
         "<tk:case-id>1</tk:case-id></item>",
         "tk:class is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Heard heard = ReadHeard(Feed(Item("") + "\n" + c.item));
        // The reader returns 1 for one good item and one dropped.
        EXPECT_EQ(heard.result, 1);
        ASSERT_EQ(heard.notes.size(), 1u);
        EXPECT_EQ(heard.notes[0].kind, Kind::DroppedItem);
        EXPECT_EQ(heard.notes[0].element, 1u);
        EXPECT_EQ(heard.notes[0].reason, c.reason);
        EXPECT_GT(heard.notes[0].line, 5);
    }
}

TEST(FeedDiagnostics, PartsLeftOutOfAKeptItemAreNamed) {
    // One kept item with a fault in each optional part; the second argument puts attributes on the
    // item itself.
    const Heard heard = ReadHeard(Feed(
        Item("<tk:battery tk:id=\"9\"/><tk:battery tk:name=\"PA\" tk:id=\"5\" tk:capacity=\"4x\" "
             "tk:source=\"7\"/><tk:file><tk:name>/a</tk:name></tk:file>"
             "<tk:bios><tk:version>V1</tk:version><x/></tk:bios>"
             "<tk:time-out><tk:time>5</tk:time></tk:time-out>"
             "<tk:auto-fill><tk:fill-form tk:id=\"f\"/></tk:auto-fill>",
             "tk:language=\"04z1\" tk:closed-item-id=\"3\"")));
    ASSERT_EQ(heard.result, 1);
    std::vector<std::string> reasons;
    for (const auto& n : heard.notes) {
        EXPECT_EQ(n.kind, Kind::IgnoredPart);
        EXPECT_EQ(n.id, 1u);
        reasons.push_back(n.reason);
    }
    // Notes come in this fixed order; a battery with no name is ignored whole, while a named one
    // stays with each bad condition dropped.
    EXPECT_EQ(reasons,
              (std::vector<std::string>{
                  "tk:auto-fill left empty: it has no tk:address",
                  "tk:battery ignored: it has no tk:name",
                  "tk:battery tk:id \"5\" is not two non-zero numbers joined by \"-\": no id "
                  "condition",
                  "tk:battery tk:capacity \"4x\" is not a decimal number: no capacity condition",
                  "tk:battery tk:source \"7\" is not 0, 1 or 2: either source is taken",
                  "tk:file ignored: it must hold exactly two child nodes, tk:name and tk:date",
                  "tk:bios ignored: it must hold exactly one child node, tk:version",
                  "tk:time-out ignored: tk:time \"5\" lists fewer than two delays separated by "
                  "\";\"",
                  "tk:closed-item-id \"3\" with tk:closed-item-state (missing) needs a positive "
                  "id and a state of 0 or more: no condition",
                  "tk:language \"04z1\" is not wholly a hexadecimal number: no language "
                  "condition",
              }));
}

TEST(FeedDiagnostics, ListenerChangesNothingTheReaderKeeps) {
    // Reading with and without a listener must keep the same items with the same id, battery count
    // and language.
    for (const char* name : {"complete.xml", "dropped_middle.xml", "seven_batteries.xml"}) {
        SCOPED_TRACE(name);
        const std::string xml = Fixture(name);
        const auto plain = feed_test::ReadText(xml);
        const Heard heard = ReadHeard(xml);
        ASSERT_EQ(heard.result, plain.result);
        for (std::size_t i = 0; i < heard.items.size(); ++i) {
            EXPECT_EQ(heard.items[i].dwId, plain.items[i].dwId);
            EXPECT_EQ(heard.items[i].nBatteries(), plain.items[i].nBatteries());
            EXPECT_EQ(heard.items[i].wLanguage, plain.items[i].wLanguage);
        }
    }
    const Heard dropped = ReadHeard(Fixture("dropped_middle.xml"));
    ASSERT_EQ(dropped.notes.size(), 1u);
    // In that fixture only the second item lacks its date, so it is the only note.
    EXPECT_EQ(dropped.notes[0].id, 2u);
    EXPECT_EQ(dropped.notes[0].reason, "dc:date is missing");
}

TEST(FeedDiagnostics, UnreadableDocumentIsReported) {
    const Heard heard = ReadHeard(Fixture("not_well_formed.xml"));
    // -1 is the result for a document that does not parse, and a single Document note carries the
    // reason.
    EXPECT_EQ(heard.result, -1);
    ASSERT_EQ(heard.notes.size(), 1u);
    EXPECT_EQ(heard.notes[0].kind, Kind::Document);
    EXPECT_NE(heard.notes[0].reason.find("does not parse"), std::string::npos);
}

}  // namespace
}  // namespace tavrin
