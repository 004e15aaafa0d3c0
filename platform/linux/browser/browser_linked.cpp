// A program that links the engine in makes its browsers directly.
#include "platform/linux/browser/webkit_browser.h"

namespace platform {

std::unique_ptr<Browser> Browser::Create(HWND parent, const RECT& rect, BrowserEvents& events,
                                         BrowserProfile& profile) {
    return browser_internal::CreateWebKitBrowser(parent, rect, events, profile);
}

}  // namespace platform
