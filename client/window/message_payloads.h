#pragma once
// The notice window's messages from its browser host, each with the payload it carries and the
// one way to put it in and take it out: no other file casts their parameters to pointers. The
// payloads live on the sender's stack for the length of the (synchronous) send.
#include <string>

#include "client/window/html_document.h"
#include "platform/window.h"

namespace tavrin {

class CHTMLPopupWindow;

// wParam the click or key press (HTMLEvent*), lParam its dispatch id; 0 lets it go on.
inline constexpr platform::UINT WM_TAVRIN_HTML_EVENT = 0x8300;
// wParam the loaded document (IHTMLDocument*, may be null), lParam its address (char*, may be
// null).
inline constexpr platform::UINT WM_TAVRIN_DOCUMENT_COMPLETE = 0x8301;
// wParam the address (char*), lParam the browser host; 0 lets the navigation go on.
inline constexpr platform::UINT WM_TAVRIN_BEFORE_NAVIGATE = 0x8302;
inline constexpr platform::UINT WM_TAVRIN_NAVIGATE_ERROR = 0x8303;

inline platform::WPARAM EventParam(HTMLEvent& event) {
    return reinterpret_cast<platform::WPARAM>(&event);
}
inline HTMLEvent* EventOf(platform::WPARAM wParam) {
    return reinterpret_cast<HTMLEvent*>(wParam);
}

inline platform::WPARAM DocumentParam(IHTMLDocument* document) {
    return reinterpret_cast<platform::WPARAM>(document);
}
inline IHTMLDocument* DocumentOf(platform::WPARAM wParam) {
    return reinterpret_cast<IHTMLDocument*>(wParam);
}

// An address as wParam (before-navigate, navigate-error) or lParam (document-complete).
inline platform::WPARAM AddressWParam(const std::string& address) {
    return reinterpret_cast<platform::WPARAM>(address.c_str());
}
inline platform::LPARAM AddressLParam(const std::string& address) {
    return reinterpret_cast<platform::LPARAM>(address.c_str());
}
inline const char* AddressOf(platform::WPARAM wParam) {
    return reinterpret_cast<const char*>(wParam);
}

inline platform::LPARAM HostParam(CHTMLPopupWindow& host) {
    return reinterpret_cast<platform::LPARAM>(&host);
}
inline CHTMLPopupWindow* HostOf(platform::LPARAM lParam) {
    return reinterpret_cast<CHTMLPopupWindow*>(lParam);
}

}  // namespace tavrin
