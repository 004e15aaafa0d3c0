// The page document the notice window builds from a live page's snapshot: the page's elements
// and state as the page gave them, and the change list that goes back to the page.
#include "client/window/page_document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/window/page_interaction.h"

namespace orvanta::test {
namespace {

using tavrin::HTMLElement;
using tavrin::PageDocument;

// A home page as the page script reports it: the link's picture sits inside a span inside the
// link, the list's second option is chosen, the read box was ticked by the user.
constexpr char kSnapshot[] = R"({"doc":"t1","location":"file:///c/content.html","elements":[
  {"n":1,"p":0,"t":"html","a":{}},
  {"n":2,"p":1,"t":"body","a":{"class":"b"}},
  {"n":3,"p":2,"t":"form","a":{"id":"f"}},
  {"n":4,"p":3,"t":"input","a":{"type":"checkbox","id":"tavrin_chk_read"},"checked":true,
   "value":"on"},
  {"n":5,"p":3,"t":"input","a":{"name":"serial","value":"old"},"checked":false,"value":"typed"},
  {"n":6,"p":3,"t":"select","a":{"id":"s"},"selected":1},
  {"n":7,"p":6,"t":"option","a":{},"value":"a"},
  {"n":8,"p":6,"t":"option","a":{},"value":"b"},
  {"n":9,"p":2,"t":"a","a":{"href":"next.html","class":"tavrinHrefNonTarget"}},
  {"n":12,"p":9,"t":"span","a":{}},
  {"n":13,"p":12,"t":"img","a":{"id":"pic"}},
  {"n":20,"p":77,"t":"div","a":{"id":"orphan"}},
  {"n":21,"p":2},
  {"n":"x","p":2,"t":"div"}
]})";

TEST(PageDocumentTest, ASnapshotAnswersAsThePageDid) {
    const auto doc = PageDocument::FromSnapshot(kSnapshot, std::nullopt);
    EXPECT_EQ(doc->GetLocation(), "file:///c/content.html");
    EXPECT_EQ(doc->GetBody(), 2u);
    // Elements keep the page's numbers, and a picture's parent is its real parent.
    EXPECT_EQ(doc->GetElementById("pic"), 13u);
    EXPECT_EQ(doc->GetTagName(doc->GetParent(13)), "SPAN");
    EXPECT_EQ(doc->GetParent(doc->GetParent(13)), 9u);
    EXPECT_EQ(doc->GetAttribute(9, "class"), "tavrinHrefNonTarget");
    // Live state, not attributes: the ticked box, the typed value, the chosen option.
    EXPECT_EQ(doc->GetChecked(4), true);
    EXPECT_EQ(doc->GetValue(5), "typed");
    EXPECT_EQ(doc->GetSelectedIndex(6), 1);
    EXPECT_EQ(doc->GetValue(6), "b");
    EXPECT_EQ(doc->GetOptions(6), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(doc->GetElementsByTagName(3, "INPUT"), (std::vector<HTMLElement>{4, 5}));
    // An element whose parent is missing is still found; malformed entries are left out.
    EXPECT_EQ(doc->GetElementById("orphan"), 20u);
    EXPECT_EQ(doc->GetTagName(21), std::nullopt);
    bool checked = false;
    EXPECT_TRUE(tavrin::IsElementChecked(doc.get(), "tavrin_chk_read", &checked));
    EXPECT_TRUE(checked);
}

TEST(PageDocumentTest, ChangesGoBackAsOneListForTheSnapshotsDocument) {
    const auto doc = PageDocument::FromSnapshot(kSnapshot, std::nullopt);
    EXPECT_EQ(doc->TakeChanges(), "");
    EXPECT_TRUE(doc->PutChecked(4, false));
    EXPECT_FALSE(doc->PutChecked(6, true));  // not an input: nothing recorded
    EXPECT_TRUE(doc->PutValue(5, "SN\"1"));
    EXPECT_TRUE(doc->PutSelectedIndex(6, 0));
    const HTMLElement script = doc->CreateElement("SCRIPT");
    EXPECT_EQ(script, platform::kCreatedElements);
    EXPECT_TRUE(doc->SetAttribute(script, "type", "text/javascript"));
    EXPECT_TRUE(doc->SetText(script, "OnDocumentComplete();"));
    EXPECT_TRUE(doc->AppendChild(doc->GetBody(), script));
    EXPECT_EQ(doc->RunScripts(), (std::vector<std::string>{"OnDocumentComplete();"}));
    // The rules read back what they set.
    EXPECT_EQ(doc->GetChecked(4), false);
    EXPECT_EQ(doc->GetValue(5), "SN\"1");

    const auto changes = nlohmann::json::parse(doc->TakeChanges());
    EXPECT_EQ(changes["doc"], "t1");
    const auto expected = nlohmann::json::parse(R"([
        ["checked", 4, false], ["value", 5, "SN\"1"], ["selected", 6, 0],
        ["create", 1073741824, "script"], ["attribute", 1073741824, "type", "text/javascript"],
        ["text", 1073741824, "OnDocumentComplete();"], ["append", 2, 1073741824]])");
    EXPECT_EQ(changes["ops"], expected);
    EXPECT_EQ(doc->TakeChanges(), "");
}

TEST(PageDocumentTest, APageThatDidNotAnswerIsItsAddressAlone) {
    for (const char* snapshot : {"", "not json", "[1,2]", R"({"elements":"x"})"}) {
        SCOPED_TRACE(snapshot);
        const auto doc = PageDocument::FromSnapshot(snapshot, "res://error.htm#http://x/");
        EXPECT_EQ(doc->GetLocation(), "res://error.htm#http://x/");
        EXPECT_EQ(doc->GetElementById("tavrin_chk_read"), 0u);
        EXPECT_NE(doc->GetBody(), 0u);
        // Changes to a page of no document are kept out of any real page.
        doc->SetAttribute(doc->GetBody(), "x", "y");
        EXPECT_EQ(nlohmann::json::parse(doc->TakeChanges())["doc"], "");
    }
}

}  // namespace
}  // namespace orvanta::test
