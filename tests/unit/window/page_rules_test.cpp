// The page contract's rules on the in-memory page: links and their classes, loaded pages'
// checkboxes, close pages and the page hook, which pages may start programs, and the checkbox
// test itself.
#include "client/window/page_interaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/log_capture.h"
#include "tests/support/memory_document.h"
#include "tests/support/page_rule_cases.h"
#include "tests/support/test_env.h"

namespace orvanta::test {
namespace {
using namespace tavrin;

// The shared element-event cases run here against pages made by the in-memory document factory.
TEST(PageRules, AClickOrKeyPressOnAnElementGoesOnOrNot) {
    RunElementEventCases(MemoryDocumentFactory());
}

TEST(PageRules, ALoadedPageGetsTheStoredBoxesOrIsAClosePage) {
    // The lambda tells the shared cases whether the page hook ran on a page: it counts as run only
    // when the last script the page ran is exactly OnDocumentComplete();, and an empty script list
    // counts as not run.
    RunLoadedPageCases(MemoryDocumentFactory(), [](IHTMLDocument& document) {
        const auto& scripts = dynamic_cast<MemoryDocument&>(document).RunScripts();
        return !scripts.empty() && scripts.back() == "OnDocumentComplete();";
    });
}

TEST(PageRules, AScriptAddressIsNeverAClosePage) {
    RSS_ITEM item;
    item.ppszCloseUrls = {"thanks.html"};
    APP_CONTEXT context;
    context.pCurrentItem = &item;
    // The address contains the close address text "thanks.html", so a plain containment match
    // would hit it; the javascript: scheme must still keep dwClose at 0, leave the close flag
    // unset and let the hook run.
    MemoryDocument page("<p>x</p>", "javascript:'thanks.html'");
    ApplyPageRules(&context, {}, &page);
    EXPECT_EQ(item.dwClose, 0u);
    EXPECT_FALSE(context.bClosePageReached);
    EXPECT_EQ(page.RunScripts().back(), "OnDocumentComplete();");
}

TEST(PageRules, OnlyTheMakersPagesMayStartPrograms) {
    struct Case {
        const char* page;
        const char* link;  // the item's page
        const char* feed;
        bool may;
    };
    // From these cases: a page is allowed when it is https and its host, compared without case and
    // with any port, is the host of an https item link or an https feed address. kHome is allowed
    // when the link is https. http pages, http links and feeds, a host with an extra suffix, a
    // host after "user@", other cached files and javascript: addresses are all refused.
    const Case cases[] = {
        {kHome, "https://notices.example/item.html", "http://feed.example/f.xml", true},
        {kHome, "http://notices.example/item.html", "https://notices.example/f.xml", false},
        {"file:///cache/orvanta/tavrin/other.html", "https://notices.example/item.html", "", false},
        {"https://notices.example/more.html", "https://other.example/i.html",
         "https://NOTICES.example:443/f.xml", true},
        {"https://Notices.Example:8443/more.html", "https://notices.example/i.html", "", true},
        {"https://notices.example.evil/p.html", "https://notices.example/i.html", "", false},
        {"https://notices.example@evil.example/p.html", "https://notices.example/i.html", "",
         false},
        {"http://notices.example/p.html", "https://notices.example/i.html", "", false},
        {"https://notices.example/p.html", "http://notices.example/i.html",
         "http://notices.example/f.xml", false},
        {"javascript:location='https://notices.example/'", "https://notices.example/i.html", "",
         false},
    };
    for (const Case& c : cases) {
        // Each failure is labelled with the page address, since one loop runs every case.
        SCOPED_TRACE(c.page);
        RSS_ITEM item;
        item.pszLink = c.link;
        APP_CONTEXT context;
        context.pCurrentItem = &item;
        context.szRssUrl = c.feed;
        EXPECT_EQ(MayStartPrograms(context, c.page), c.may);
    }
}

TEST(PageRules, AProgramLinkOnATrustedPageStartsItsCommandWithoutAShell) {
    TestEnv env;
    LogCapture log;
    const auto marker = env.root() / "started";
    const auto script = env.root() / "mark";
    // The script writes each argument followed by '|' to the marker, so the marker shows exactly
    // how the command line was split into arguments.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << marker.string() << "'\n";
    // owner_all includes execute, so the script can run as a program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    env.Set("MARK", script.string());
    RSS_ITEM item;
    item.pszLink = "https://notices.example/item.html";
    APP_CONTEXT context;
    context.pCurrentItem = &item;
    // Quotes group, and shell syntax is only text.
    MemoryDocument page("<a id=e href='tk-exec:%MARK% \"two words\" $(id) ;x'>x</a>", kHome);
    HTMLEvent event;
    event.event.type = "click";
    event.event.element = page.GetElementById("e");
    event.document = &page;
    // The click is expected to return false even though the program is started; the marker is then
    // polled rather than read at once.
    EXPECT_FALSE(HandleElementEvent(&context, {}, &event));
    // The shell makes the file before it writes to it: wait for the words themselves.
    const std::string words = "two words|$(id)|;x|";
    // Polls at most 100 times, 50 ms apart, so the wait is bounded at about 5 seconds.
    for (int i = 0; i < 100 && ReadFile(marker) != words; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFile(marker), words);
    const auto messages = log.Messages();
    // The log keeps the command as written after expansion, quotes included, not the split
    // arguments.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Launch app (tk-exec): '" + script.string() + " \"two words\" $(id) ;x'"),
              messages.end());

    // The same link on a page of the item's http site is refused.
    std::filesystem::remove(marker);
    // With an http item link, kHome is no longer a page that may start programs, as in the second
    // MayStartPrograms case.
    item.pszLink = "http://notices.example/item.html";
    EXPECT_FALSE(HandleElementEvent(&context, {}, &event));
    // Nothing appears to wait for when the link is refused, so a fixed 300 ms wait stands in
    // before the marker is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(PageRules, ACheckboxIsAnInputsStateOrElseItsCheckedAttribute) {
    MemoryDocument page(
        "<input type=checkbox id=on checked><input type=checkbox id=off>"
        "<div id=marked checked></div><div id=plain></div>",
        kHome);
    struct Case {
        const char* id;
        bool found;
        bool checked;
    };
    for (const Case& c :
         {Case{"on", true, true}, Case{"off", true, false}, Case{"marked", true, true},
          Case{"plain", true, false}, Case{"missing", false, false}}) {
        SCOPED_TRACE(c.id);
        // checked starts as the opposite of the expected value, so a call that leaves it untouched
        // fails the comparison.
        bool checked = !c.checked;
        // A missing id returns false, and its checked value is then not compared.
        EXPECT_EQ(IsElementChecked(&page, c.id, &checked), c.found);
        if (c.found) {
            EXPECT_EQ(checked, c.checked);
        }
    }
}

}  // namespace
}  // namespace orvanta::test
