// The document level of the reader: what parses, where items are found, what a failure logs,
// and the release of records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/feed/feed_document.h"
#include "client/feed/feed_reader.h"
#include "client/feed/heap.h"
#include "tests/support/feed_test_support.h"

namespace tavrin {
namespace {

using feed_test::Feed;
using feed_test::Fixture;
using feed_test::Item;
using feed_test::LogCapture;
using feed_test::ReadText;

// The item carries class, date, the given id and case 1 but declares no prefix, so the element
// around it must declare tk and dc. Distinct ids let the item-finding cases tell from the result
// where each item was found.
std::string ItemWithId(int id) {
    return "<item tk:class=\"Tavrin\"><dc:date>d</dc:date><dc:identifier>" + std::to_string(id) +
           "</dc:identifier><tk:case-id>1</tk:case-id></item>";
}

// For each case, Parse must fail and ReadParsedFeed must return -1 and leave the caller's array as
// given. Exactly one log line is expected: "GetRSSItems: Parse Error", the parser's code, then its
// message.
TEST(FeedDocument, ParseFailuresLogCodeAndReason) {
    struct Case {
        const char* name;
        std::string xml;
        std::string log;
    };
    const Case cases[] = {
        {"undeclared tk prefix", Fixture("undeclared_prefix.xml"),
         "GetRSSItems: Parse Error 201: Namespace prefix tk for class on item is not defined"},
        {"mismatched end tag", Fixture("not_well_formed.xml"),
         "GetRSSItems: Parse Error 76: Opening and ending tag mismatch: date line 5 and "
         "identifier"},
        {"undeclared prefix of an element", Feed(Item("<tk2:file/>")),
         "GetRSSItems: Parse Error 201: Namespace prefix tk2 on file is not defined"},
        {"empty document", "", "GetRSSItems: Parse Error 4: Document is empty"},
        {"entity expansion loop", R"(<?xml version="1.0"?>
<!DOCTYPE rss [
 <!ENTITY a "&b;">
 <!ENTITY b "&a;">
]>
<rss><item>&a;</item></rss>)",
         "GetRSSItems: Parse Error 89: Detected an entity reference loop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A one-record array with a known id shows that a failed read neither clears, resizes nor
        // rewrites the caller's items.
        RSS_ITEMS untouched(1);
        untouched[0].dwId = 77;
        // The capture opens before Parse, so the log holds only this case's lines; it closes at
        // the end of each iteration.
        const LogCapture log;
        feed::FeedDocument doc;
        const auto status = doc.Parse(c.xml);
        EXPECT_EQ(status, feed::FeedDocument::Status::kParseError);
        EXPECT_EQ(feed::ReadParsedFeed(doc, status, untouched), -1);
        ASSERT_EQ(untouched.size(), 1u);
        EXPECT_EQ(untouched[0].dwId, 77u);
        // Comparing the whole list checks that the failure is logged once and that nothing else is
        // logged.
        EXPECT_EQ(log.Messages(), std::vector<std::string>{c.log});
    }
}

// Billion laughs: the parser refuses the amplification instead of building the text.
TEST(FeedDocument, EntityAmplificationIsRefused) {
    // Level 0 is literal text, and each level 1 to 9 refers ten times to the level below, so l9
    // would expand to 10^9 copies of "lol", about 3e9 bytes.
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [\n<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        xml += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            xml += "&l" + std::to_string(i - 1) + ";";
        xml += "\">\n";
    }
    // The reference sits inside an otherwise complete item, so a result of -1 comes from the
    // refusal and not from a missing required value.
    xml += "]>\n<rss xmlns:tk=\"urn:tk\" xmlns:dc=\"urn:dc\">" + Item("<title>&l9;</title>") +
           "</rss>";
    const auto read = ReadText(xml);
    EXPECT_EQ(read.result, -1);
}

// Items are found by the unprefixed, lower-case name "item" at any depth: in the channel, outside
// it, inside another item, or as the document element. Namespace URIs play no part. The count must
// match, and the ids must come out in document order; the outer item 3 comes before the inner item
// 4.
TEST(FeedDocument, ItemsAreFoundWhereverTheyStand) {
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::uint32_t> ids;
    };
    const Case cases[] = {
        {"no item", Fixture("no_items.xml"), {}},
        {"in the channel, outside it and nested",
         "<rss xmlns:tk=\"urn:tk\" xmlns:dc=\"urn:dc\"><channel>" + ItemWithId(1) +
             "</channel><x>" + ItemWithId(2) + "</x>" +
             "<item tk:class=\"Tavrin\"><dc:date>d</dc:date><dc:identifier>3</dc:identifier>"
             "<tk:case-id>1</tk:case-id>" +
             ItemWithId(4) + "</item></rss>",
         {1, 2, 3, 4}},
        {"the document element is an item",
         ItemWithId(5).insert(5, " xmlns:tk=\"urn:tk\" xmlns:dc=\"urn:dc\""),
         {5}},
        {"a default namespace keeps the name",
         "<rss xmlns=\"urn:rss\" xmlns:tk=\"urn:tk\" xmlns:dc=\"urn:dc\">" + ItemWithId(6) +
             "</rss>",
         {6}},
        {"prefixed or other case is not an item",
         "<rss xmlns:tk=\"urn:tk\" xmlns:dc=\"urn:dc\" xmlns:x=\"urn:x\">" +
             std::string("<x:item tk:class=\"Tavrin\"><dc:date>d</dc:date><dc:identifier>7"
                         "</dc:identifier><tk:case-id>1</tk:case-id></x:item>") +
             "<Item tk:class=\"Tavrin\"><dc:date>d</dc:date><dc:identifier>8</dc:identifier>"
             "<tk:case-id>1</tk:case-id></Item>" +
             ItemWithId(9) + "</rss>",
         {9}},
        {"the namespace names are not compared",
         "<rss xmlns:tk=\"urn:anything\" xmlns:dc=\"urn:else\">" + ItemWithId(10) + "</rss>",
         {10}},
        {"UTF-16 document", "", {11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string xml = c.xml;
        // An empty text marks the UTF-16 case, whose bytes are built here.
        if (xml.empty()) {
            // The same feed in UTF-16LE with its byte order mark.
            const std::string text =
                "<rss xmlns:tk=\"urn:tk\" xmlns:dc=\"urn:dc\">" + ItemWithId(11) + "</rss>";
            xml = "\xFF\xFE";
            // Following each ASCII character with a zero byte gives its UTF-16LE code unit; this
            // holds only because the text is all ASCII.
            for (const char ch : text) {
                xml += ch;
                xml += '\0';
            }
        }
        const auto read = ReadText(xml);
        // Stopping on a wrong count keeps the id comparison from running against a list of the
        // wrong length.
        ASSERT_EQ(read.result, static_cast<std::int32_t>(c.ids.size()));
        std::vector<std::uint32_t> ids;
        for (const auto& r : read.items)
            ids.push_back(r.dwId);
        EXPECT_EQ(ids, c.ids);
    }
}

// A read that finds no items returns 0 and empties the three-record array it was given, so no
// stale records survive.
TEST(FeedDocument, FeedWithoutItemsHandsBackAnEmptyArray) {
    RSS_ITEMS items(3);
    feed::FeedDocument doc;
    const auto status = doc.Parse(Fixture("no_items.xml"));
    EXPECT_EQ(feed::ReadParsedFeed(doc, status, items), 0);
    EXPECT_TRUE(items.empty());
}

// Only white space standing alone is dropped; comments, instructions, CDATA and text stay nodes.
TEST(FeedDocument, WhiteSpaceOnlyTextIsNoNode) {
    struct Case {
        const char* name;
        std::string inner;
        std::size_t children;
    };
    const Case cases[] = {
        {"blanks, tabs and line breaks", " \t\r\n<a/>\n\n<b/>  ", 2},
        {"comment", "<a/> <!-- c --> <b/>", 3},
        {"processing instruction", "<a/><?pi x?><b/>", 3},
        {"text", "<a/> x <b/>", 3},
        {"white space in CDATA", "<a/><![CDATA[ ]]><b/>", 3},
        {"no-break space is not white space", "<a/>\xC2\xA0<b/>", 3},
        {"white space only", "   ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed::FeedDocument doc;
        // Wrapping the case text in one root makes it a whole document; the loop below counts only
        // the root's direct children.
        ASSERT_EQ(doc.Parse("<r>" + c.inner + "</r>"), feed::FeedDocument::Status::kParsed);
        std::size_t n = 0;
        for (const xmlNode* child = doc.Root()->children; child != nullptr; child = child->next)
            ++n;
        EXPECT_EQ(n, c.children);
    }
}

// Parse also takes a callback that fills a buffer and returns a byte count. Here the first call
// gives the start of a document and the second returns -1. That read error must come back as
// kParseError with a nonzero code, not as a partly parsed tree.
TEST(FeedDocument, ReadErrorOfTheSourceIsAParseError) {
    int calls = 0;
    feed::FeedDocument doc;
    const auto status = doc.Parse([&](char* buffer, int size) {
        if (++calls > 1)
            return -1;
        const char head[] = "<rss><channel>";
        // The copy is capped by the buffer size, and sizeof head - 1 leaves out the terminating
        // zero.
        const int n = std::min(size, static_cast<int>(sizeof head - 1));
        std::memcpy(buffer, head, static_cast<std::size_t>(n));
        return n;
    });
    EXPECT_EQ(status, feed::FeedDocument::Status::kParseError);
    EXPECT_NE(doc.error().code, 0);
}

// With true, FreeRSSItems releases the contents of the first count records (1 of 2 here) but keeps
// the array. The block address and size stay the same, the released record returns to its initial
// values (id 0, no title, time-out default 1), and the record past the count keeps its title.
TEST(FreeRSSItems, ContentsOnlyKeepsTheArray) {
    auto read = ReadText(Fixture("dropped_middle.xml"));
    ASSERT_EQ(read.result, 2);
    const RSS_ITEM* block = read.items.data();
    FreeRSSItems(read.items, 1, true);
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_EQ(read.items.data(), block);
    EXPECT_EQ(read.items[0].dwId, 0u);
    EXPECT_EQ(read.items[0].pszTitle, std::nullopt);
    EXPECT_EQ(read.items[0].dwTimeOutDefault, 1u);
    EXPECT_EQ(read.items[1].pszTitle, "Third");
}

// With false, the whole array goes: the vector ends empty with no capacity, and the log holds one
// HeapFree for each allocated list plus one for the array block. Only the first item has a file
// entry, so its three file lists are the only lists expected; the second item has none.
TEST(FreeRSSItems, ReleasingTheArrayLogsEachListAndTheBlock) {
    auto read = ReadText(Feed(Item("<tk:file><tk:name>n</tk:name><tk:date>2020/1/1</tk:date>"
                                   "</tk:file>") +
                              ItemWithId(2)));
    ASSERT_EQ(read.result, 2);
    // Formats the address with %p, the same form the heap log is expected to use, so the lines can
    // be compared as text.
    const auto address = [](const void* p) {
        char text[64];
        std::snprintf(text, sizeof text, "HeapFree %p", p);
        return std::string(text);
    };
    // The addresses are taken before the release, while the data pointers still point at the
    // blocks.
    const std::vector<std::string> expected = {
        address(read.items[0].ppszFileNames.data()),
        address(read.items[0].ppszFileDates.data()),
        address(read.items[0].ppszFileOptions.data()),
        address(read.items.data()),
    };
    const LogCapture log;
    FreeRSSItems(read.items, read.items.size(), false);
    EXPECT_TRUE(read.items.empty());
    EXPECT_EQ(read.items.capacity(), 0u);
    std::vector<std::string> frees;
    for (const auto& m : log.Messages())
        if (m.rfind("HeapFree ", 0) == 0)
            frees.push_back(m);
    // Both sides are sorted, so the test fixes which blocks are freed but not the order in which
    // they are freed.
    std::sort(frees.begin(), frees.end());
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(frees, sorted);
}

// MyHeapAlloc must return zero-filled memory and log "HeapAlloc <address>:<size>". MyHeapFree must
// then log "HeapFree <address>", with nothing else in between.
TEST(MyHeap, BlocksAreZeroFilledAndLogged) {
    const LogCapture log;
    auto* block = static_cast<unsigned char*>(MyHeapAlloc(4096));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(block[i], 0) << "byte " << i;
    char alloc[64], release[64];
    std::snprintf(alloc, sizeof alloc, "HeapAlloc %p:4096", static_cast<void*>(block));
    std::snprintf(release, sizeof release, "HeapFree %p", static_cast<void*>(block));
    MyHeapFree(block);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{alloc, release}));
}

}  // namespace
}  // namespace tavrin
