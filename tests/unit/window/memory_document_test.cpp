// The in-memory page answers as a browser's DOM does for what the page rules use.
#include "tests/support/memory_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::test {
namespace {

using tavrin::HTMLElement;

// A single-choice list shows its last selected option, and a multiple list shows its first. With
// nothing selected, it shows the first option that is neither disabled nor inside a disabled
// optgroup, with its value attribute rather than its text. The index still counts the skipped
// options, giving 2. With size 3 or no options, nothing is selected.
TEST(MemoryDocumentTest, ListsStartWithTheSelectionABrowserShows) {
    const struct {
        const char* list;
        int index;
        const char* value;
    } cases[] = {
        {"<select id=s><option>a<option selected>b<option selected>c</select>", 2, "c"},
        {"<select id=s multiple><option>a<option selected>b<option selected>c</select>", 1, "b"},
        {"<select id=s><option>a<option>b</select>", 0, "a"},
        {"<select id=s><option disabled>a<optgroup disabled><option>b</optgroup><option "
         "value=v> c </select>",
         2, "v"},
        {"<select id=s size=3><option>a<option>b</select>", -1, ""},
        {"<select id=s></select>", -1, ""},
    };
    for (const auto& c : cases) {
        MemoryDocument document(c.list, "http://host/");
        const HTMLElement list = document.GetElementById("s");
        EXPECT_EQ(document.GetSelectedIndex(list), c.index) << c.list;
        EXPECT_EQ(document.GetValue(list), c.value) << c.list;
    }
}

TEST(MemoryDocumentTest, SelectionAndValuesFollowTheAttributesUntilSet) {
    MemoryDocument document(
        "<select id=s><option>a<option>b</select><input type=checkbox id=on checked>"
        "<input type=checkbox id=off><input id=t value=first><div id=d></div>",
        "http://host/");
    const HTMLElement list = document.GetElementById("s");
    EXPECT_EQ(document.GetOptions(list), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(document.PutSelectedIndex(list, 1));
    EXPECT_EQ(document.GetSelectedIndex(list), 1);
    // An index past the last option is accepted, but leaves nothing selected.
    EXPECT_TRUE(document.PutSelectedIndex(list, 2));
    EXPECT_EQ(document.GetSelectedIndex(list), -1);

    const HTMLElement on = document.GetElementById("on");
    const HTMLElement off = document.GetElementById("off");
    EXPECT_EQ(document.GetChecked(on), true);
    EXPECT_EQ(document.GetValue(on), "on");
    // Once the checked state is set directly, the checked attribute no longer drives it. The
    // untouched box still follows the attribute, whose name matches regardless of case.
    EXPECT_TRUE(document.PutChecked(on, false));
    EXPECT_TRUE(document.SetAttribute(on, "checked", ""));
    EXPECT_EQ(document.GetChecked(on), false);
    EXPECT_TRUE(document.SetAttribute(off, "CHECKED", ""));
    EXPECT_EQ(document.GetChecked(off), true);

    const HTMLElement text = document.GetElementById("t");
    // PutValue changes only the live value; the value attribute keeps "first".
    EXPECT_TRUE(document.PutValue(text, "second"));
    EXPECT_EQ(document.GetValue(text), "second");
    EXPECT_EQ(document.GetAttribute(text, "VALUE"), "first");
    EXPECT_EQ(document.GetAttribute(text, "name"), std::nullopt);

    // An element without checked, value or selection state answers nullopt, and setting a value on
    // it fails.
    const HTMLElement div = document.GetElementById("d");
    EXPECT_EQ(document.GetChecked(div), std::nullopt);
    EXPECT_EQ(document.GetValue(div), std::nullopt);
    EXPECT_FALSE(document.PutValue(div, "x"));
    EXPECT_EQ(document.GetSelectedIndex(div), std::nullopt);
}

TEST(MemoryDocumentTest, FindsElementsInDocumentOrder) {
    // The implicit body wraps the form, so the form's parent is the body.
    MemoryDocument document(
        "<form id=f><p><INPUT id=a></p><input id=b></form><input id=a><span id=c>",
        "http://host/page.html#x");
    EXPECT_EQ(document.GetLocation(), "http://host/page.html#x");
    const HTMLElement form = document.GetElementById("f");
    // Two elements share id a; lookup returns the first in document order, the one inside the
    // form.
    const HTMLElement first = document.GetElementById("a");
    EXPECT_EQ(document.GetTagName(first), "INPUT");
    EXPECT_EQ(document.GetTagName(document.GetParent(first)), "P");
    EXPECT_EQ(document.GetParent(form), document.GetBody());
    // Tag names match regardless of case, and only descendants are searched, so the form is not in
    // its own list. A root of 0 searches the whole page and finds all three inputs.
    EXPECT_EQ(document.GetElementsByTagName(form, "input"),
              (std::vector<HTMLElement>{first, document.GetElementById("b")}));
    EXPECT_EQ(document.GetElementsByTagName(0, "INPUT").size(), 3u);
    EXPECT_EQ(document.GetElementsByTagName(form, "form").size(), 0u);
    // An empty or unknown id gives 0, the null element.
    EXPECT_EQ(document.GetElementById(""), 0u);
    EXPECT_EQ(document.GetElementById("none"), 0u);

    // Even an empty page has a body.
    MemoryDocument empty("", "about:blank");
    EXPECT_EQ(empty.GetTagName(empty.GetBody()), "BODY");
}

TEST(MemoryDocumentTest, RunsScriptsPutIntoThePage) {
    // The page's own script is never returned by RunScripts; only scripts put in later are.
    MemoryDocument document("<body><script>var own = 1;</script><p id=p></p></body>",
                            "http://host/");
    const HTMLElement body = document.GetBody();
    // While the div is detached, its script does not run and its id is not found.
    const HTMLElement detached = document.CreateElement("div");
    EXPECT_TRUE(document.SetAttribute(detached, "id", "x"));
    const HTMLElement early = document.CreateElement("script");
    ASSERT_NE(early, 0u);
    EXPECT_EQ(document.GetTagName(early), "SCRIPT");
    EXPECT_TRUE(document.SetText(early, "early();"));
    EXPECT_TRUE(document.AppendChild(detached, early));
    EXPECT_TRUE(document.RunScripts().empty());
    EXPECT_EQ(document.GetElementById("x"), 0u);

    // The hook's text is set after it is attached, and that text is still what runs.
    const HTMLElement hook = document.CreateElement("script");
    EXPECT_TRUE(document.SetAttribute(hook, "type", "text/javascript"));
    EXPECT_TRUE(document.AppendChild(body, hook));
    EXPECT_TRUE(document.SetText(hook, "OnDocumentComplete();"));
    EXPECT_TRUE(document.AppendChild(body, detached));
    EXPECT_EQ(document.GetElementById("x"), detached);
    // Appending an attached element again succeeds and moves it to the end of the body. Putting
    // the body inside its own child is refused.
    EXPECT_TRUE(document.AppendChild(body, hook));
    EXPECT_FALSE(document.AppendChild(hook, body));
    // The order follows when each script first entered the page, hook first, not where the scripts
    // sit after the move.
    EXPECT_EQ(document.RunScripts(),
              (std::vector<std::string>{"OnDocumentComplete();", "early();"}));
    EXPECT_EQ(document.GetElementsByTagName(body, "*").back(), hook);
    // A tag name with a space cannot be created and gives 0.
    EXPECT_EQ(document.CreateElement("no tag"), 0u);
}

}  // namespace
}  // namespace orvanta::test
