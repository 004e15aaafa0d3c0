#pragma once
// The page rules the notice window asks: what a click or key press does, what happens when a
// page has loaded or is about to be left, and the collection of the page's checkboxes. The
// notice window's browser host is given them when it is made: the page contract's rules
// (page_interaction.h), or a test's own.
#include <functional>
#include <string_view>

#include "client/context/app_context.h"
#include "client/window/html_document.h"
#include "platform/window.h"

namespace tavrin {

class CHTMLPopupWindow;

struct PageRules {
    // True lets the click or key press go on.
    std::function<bool(APP_CONTEXT*, platform::HWND, HTMLEvent*)> HandleElementEvent;
    // After a page has loaded and the browser shows it; the document may be null.
    std::function<void(APP_CONTEXT*, platform::HWND, IHTMLDocument*)> ApplyPageRules;
    // False cancels the navigation.
    std::function<bool(APP_CONTEXT*, std::string_view, CHTMLPopupWindow*)> OnBeforePageNavigate;
    // True when the home page's checkboxes were read into the current item.
    std::function<bool(CHTMLPopupWindow*, APP_CONTEXT*)> CollectCheckBox;
};

// The rules given, with the page contract's rule for each member left empty: the client's notice
// windows take the page contract's alone.
PageRules CompletePageRules(PageRules rules = {});

}  // namespace tavrin
