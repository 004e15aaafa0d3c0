#pragma once
// The context a window of the client carries in its user data from WM_CREATE on.
#include "client/context/app_context.h"
#include "common/log.h"
#include "platform/window.h"

namespace tavrin {

// The context of hwnd; null when the window has none, which is logged with the message.
inline APP_CONTEXT* WindowContext(platform::HWND hwnd, platform::UINT message,
                                  platform::WPARAM wParam, platform::LPARAM lParam) {
    auto* ctx =
        reinterpret_cast<APP_CONTEXT*>(platform::GetWindowLongPtr(hwnd, platform::GWLP_USERDATA));
    if (ctx == nullptr)
        orvanta::Log("APP_CONTEXT is NULL! h:0x%08X m:0x%04X w:0x%08X l:0x%08X", hwnd.id, message,
                     static_cast<unsigned>(wParam), static_cast<unsigned>(lParam));
    return ctx;
}

}  // namespace tavrin
