#pragma once
// The window messages whose WPARAM or LPARAM carries a pointer, each with the one way to put the
// pointer in and take it out: no other file casts a message's parameters to pointers.
#include <string>

#include "platform/window.h"
#include "platform/window_controls.h"

namespace platform {

// WM_CREATE: lParam is the CREATESTRUCT of the window being made.
inline LPARAM CreateStructParam(const CREATESTRUCT& create) {
    return reinterpret_cast<LPARAM>(&create);
}
inline const CREATESTRUCT* CreateStructOf(LPARAM lParam) {
    return reinterpret_cast<const CREATESTRUCT*>(lParam);
}

// CB_ADDSTRING: lParam is the entry's text, ended by a zero.
inline LPARAM TextParam(const std::string& text) {
    return reinterpret_cast<LPARAM>(text.c_str());
}
inline const char* TextOf(LPARAM lParam) {
    return reinterpret_cast<const char*>(lParam);
}

// CB_GETLBTEXT: lParam is the string that receives the entry's text.
inline LPARAM TextReceiverParam(std::string& receiver) {
    return reinterpret_cast<LPARAM>(&receiver);
}
inline std::string* TextReceiverOf(LPARAM lParam) {
    return reinterpret_cast<std::string*>(lParam);
}

}  // namespace platform
