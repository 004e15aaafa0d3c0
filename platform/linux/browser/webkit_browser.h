#pragma once
// The browser on WebKitGTK, and how a program reaches it: linked in (the tests and benchmarks of
// the page), or loaded as a module the first time a browser is made (the client).
#include <memory>

#include "platform/browser.h"

namespace platform::browser_internal {

std::unique_ptr<Browser> CreateWebKitBrowser(HWND parent, const RECT& rect, BrowserEvents& events,
                                             BrowserProfile& profile);

// The engine's way to the part it keeps in a profile.
struct ProfileAccess {
    static std::unique_ptr<BrowserProfile::Engine>& EngineOf(BrowserProfile& profile) {
        return profile.engine_;
    }
};

// What the module exports under kModuleSymbol: the maker of its browsers.
struct BrowserModule {
    decltype(&CreateWebKitBrowser) create;
};
inline constexpr char kModuleSymbol[] = "orvanta_browser_module";

}  // namespace platform::browser_internal
