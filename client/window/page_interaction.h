#pragma once
// The page contract's rules: what a click or key press on a link does (blocked links, program
// links, the no-navigation and next classes), what happens once a page has loaded (the next
// page's form post, close pages, the home page and its band, the checkboxes, form filling, the
// page hook) and before the browser leaves a page (script addresses refused, the home page's
// checkboxes saved).
#include <string_view>

#include "client/context/app_context.h"
#include "client/window/html_document.h"
#include "client/window/html_popup_window.h"
#include "platform/window.h"

namespace tavrin {

// True lets the click or key press go on.
bool HandleElementEvent(APP_CONTEXT* pctx, platform::HWND hwnd, HTMLEvent* event);
// After a page has loaded and the browser shows it; document may be null.
void ApplyPageRules(APP_CONTEXT* pctx, platform::HWND hwnd, IHTMLDocument* document);
// False cancels the navigation to url.
bool OnBeforePageNavigate(APP_CONTEXT* pctx, std::string_view url, CHTMLPopupWindow* browser);
// True when the home page's checkboxes were read into the current item.
bool CollectCheckBox(CHTMLPopupWindow* browser, APP_CONTEXT* pctx);
// True when the element exists; checked then tells its state.
bool IsElementChecked(IHTMLDocument* document, std::string_view id, bool* checked);

// Whether a page may start programs through "tk-exec:" links: only pages the maker controls,
// i.e. the cached home page of an item whose page came over https, and https pages on the host
// of the feed or of the item's link.
bool MayStartPrograms(const APP_CONTEXT& ctx, std::string_view pageAddress);

}  // namespace tavrin
