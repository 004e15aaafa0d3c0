/*
 * Each element-event case builds a page at one fixed http address, finds the source element by id
 * and compares HandleElementEvent's go-on answer. Each loaded-page case stores read, agreement and
 * close addresses on a fresh item and runs ApplyPageRules once. It then checks both checkboxes,
 * the item's dwClose, the context's bClosePageReached and the caller's hookRan test.
 */
#pragma once
// Page-rule cases that any document answers the same way: what a click or key press on an
// element of a page does, and what a loaded page's checkboxes, close-page state and page hook
// look like afterwards. The in-memory page and the live one run the same tables.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/context/app_context.h"
#include "client/window/page_interaction.h"
#include "tests/support/memory_document.h"

namespace orvanta::test {

struct ElementEventCase {
    std::string name;
    std::string html;
    std::string element;  // the id of the event's source element
    std::string type;     // "click", "keypress", ...
    bool go;              // whether the click or key press may go on
};

// pic is an image given inline by a data address, used both inside a link and alone.
inline std::vector<ElementEventCase> ElementEventCases() {
    const std::string pic = "<img id=pic src='data:image/gif;base64,R0lGODlhAQABAAAAACw='>";
    // The cases expect an href ending in "#" to block while a "#" before other text goes on. Class
    // names are matched exactly, case included, even across runs of spaces. tavrinHrefNext with no
    // next address blocks. Event types are compared without case. A picture inside a link follows
    // that link's rules.
    return {
        {"a link ending in # is blocked", "<a id=e href='other.html#'>x</a>", "e", "click", false},
        {"a lone # is blocked", "<a id=e href='#'>x</a>", "e", "click", false},
        {"an ordinary link goes on", "<a id=e href='other.html'>x</a>", "e", "click", true},
        {"an empty address goes on", "<a id=e href=''>x</a>", "e", "click", true},
        {"a # in the middle goes on", "<a id=e href='other.html#top'>x</a>", "e", "click", true},
        {"the no-navigation class after two spaces",
         "<a id=e href='other.html' class='first  tavrinHrefNonTarget'>x</a>", "e", "click", false},
        {"the class in other case is another class",
         "<a id=e href='other.html' class='tavrinhrefnontarget'>x</a>", "e", "click", true},
        {"a blocked link's classes are still read",
         "<a id=e href='#' class='tavrinHrefNonTarget'>x</a>", "e", "click", false},
        {"the next class without a next address",
         "<a id=e href='other.html' class='tavrinHrefNext'>x</a>", "e", "click", false},
        {"a key press counts, in any case", "<a id=e href='#'>x</a>", "e", "KeyPress", false},
        {"other events go on", "<a id=e href='#'>x</a>", "e", "mouseover", true},
        {"a picture in a link is the link",
         "<a href='other.html' class='tavrinHrefNonTarget'>" + pic + "</a>", "pic", "click", false},
        {"a picture outside links goes on", pic, "pic", "click", true},
        {"other elements go on", "<div id=e class='tavrinHrefNonTarget'>x</div>", "e", "click",
         true},
        {"a program link from a page that is not the maker's is refused",
         "<a id=e href='tk-exec:true'>x</a>", "e", "click", false},
    };
}

// Each case has a fresh item and context with nothing else set, and every page is loaded from the
// same address.
inline void RunElementEventCases(const DocumentFactory& makeDocument) {
    for (const ElementEventCase& c : ElementEventCases()) {
        SCOPED_TRACE(c.name);
        tavrin::RSS_ITEM item;
        tavrin::APP_CONTEXT context;
        context.pCurrentItem = &item;
        const auto document = makeDocument(c.html, "http://127.0.0.1/notice/page.html");
        ASSERT_TRUE(document);
        tavrin::HTMLEvent event;
        event.event.type = c.type;
        event.event.element = document->GetElementById(c.element);
        event.document = document.get();
        // A missing id makes the ASSERT return from the runner, so the remaining cases do not run.
        ASSERT_NE(event.event.element, 0u);
        EXPECT_EQ(tavrin::HandleElementEvent(&context, {}, &event), c.go);
    }
}

struct LoadedPageCase {
    std::string name;
    std::string address;
    std::string html;
    std::uint32_t read = 0;  // the item's stored state
    std::uint32_t agreement = 0;
    // Addresses that mark a close page. The close case expects "thanks.html" to match an address
    // that carries a fragment, while "/nothing" does not.
    std::vector<std::string> closeUrls;
    // Afterwards: the boxes' states (nullopt: no such input), the close state and the hook.
    std::optional<bool> readBox;
    std::optional<bool> agreementBox;
    // Expected dwClose; 1 also means bClosePageReached must be set.
    std::uint32_t close = 0;
    bool hook = true;
};

inline constexpr char kHome[] = "file:///cache/orvanta/tavrin/content.html";
// The read box starts unticked and the agreement box ticked, so each case shows which way the
// rules moved them.
inline constexpr char kBoxes[] =
    "<input type=checkbox id=tavrin_chk_read>"
    "<input type=checkbox id=tavrin_chk_send_info_agreement checked>";

// Agreement 0 leaves a ticked box ticked, 2 unticks it and 1 ticks an unticked one. Read 0 unticks
// a box the page ticks. On the close page, both boxes stay as the page wrote them even though the
// item says read 1 and agreement 2, and the hook must not run.
inline std::vector<LoadedPageCase> LoadedPageCases() {
    return {
        {"a stored read ticks the box; agreement 0 leaves the page's box",
         kHome,
         kBoxes,
         1,
         0,
         {},
         true,
         true},
        {"agreement 2 unticks the box", kHome, kBoxes, 0, 2, {}, false, false},
        {"agreement 1 ticks it",
         kHome,
         "<input type=checkbox id=tavrin_chk_send_info_agreement>",
         0,
         1,
         {},
         std::nullopt,
         true},
        {"read 0 unticks a box the page ticks",
         "http://127.0.0.1/notice/other.html",
         "<input type=checkbox id=tavrin_chk_read checked>",
         0,
         0,
         {},
         false,
         std::nullopt},
        {"a close page sets nothing on the page",
         "http://127.0.0.1/notice/thanks.html#end",
         kBoxes,
         1,
         2,
         {"/nothing", "thanks.html"},
         false,
         true,
         1,
         false},
        {"a read box that is not an input is left alone",
         kHome,
         "<div id=tavrin_chk_read></div>",
         1,
         0,
         {},
         std::nullopt,
         std::nullopt},
    };
}

// Runs every case; hookRan tells whether the page hook ran (or was put in place) as the last
// thing on the page.
inline void RunLoadedPageCases(const DocumentFactory& makeDocument,
                               const std::function<bool(tavrin::IHTMLDocument&)>& hookRan) {
    for (const LoadedPageCase& c : LoadedPageCases()) {
        SCOPED_TRACE(c.name);
        tavrin::RSS_ITEM item;
        item.dwRead = c.read;
        item.dwSendAgreement = c.agreement;
        item.ppszCloseUrls = c.closeUrls;
        tavrin::APP_CONTEXT context;
        context.pCurrentItem = &item;
        const auto document = makeDocument(c.html, c.address);
        ASSERT_TRUE(document);
        tavrin::ApplyPageRules(&context, {}, document.get());
        // nullopt when the id is absent or GetChecked gives none, as expected for the div case.
        const auto state = [&](const char* id) -> std::optional<bool> {
            const tavrin::HTMLElement element = document->GetElementById(id);
            return element != 0 ? document->GetChecked(element) : std::nullopt;
        };
        EXPECT_EQ(state("tavrin_chk_read"), c.readBox);
        EXPECT_EQ(state("tavrin_chk_send_info_agreement"), c.agreementBox);
        EXPECT_EQ(item.dwClose, c.close);
        // Checked for every case, so the flag must stay false whenever dwClose is not 1.
        EXPECT_EQ(context.bClosePageReached, c.close == 1);
        EXPECT_EQ(hookRan(*document), c.hook);
    }
}

}  // namespace orvanta::test
