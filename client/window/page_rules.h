#pragma once
// The page rules the notice window asks: what a click or key press does, what happens when a
// page has loaded or is about to be left, and the collection of the page's checkboxes. They are
// the page contract's rules (page_interaction.h) unless a test installs its own.
#include <functional>
#include <string_view>

#include "client/context/app_context.h"
#include "client/window/html_document.h"
#include "client/window/html_popup_window.h"
#include "platform/window.h"

namespace tavrin {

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

// Installs the rules (an empty member keeps the page contract's rule).
void SetPageRules(PageRules rules);
const PageRules& GetPageRules();

}  // namespace tavrin
