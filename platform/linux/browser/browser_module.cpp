// The module's one export. The module takes the window layer from the program that opens it.
#include "platform/linux/browser/webkit_browser.h"

extern "C" __attribute__((visibility("default")))
const platform::browser_internal::BrowserModule orvanta_browser_module = {
    &platform::browser_internal::CreateWebKitBrowser};
