#pragma once
// The client's main window as other programs of the session find it, and the private messages
// they may post to it.
#include "platform/window.h"

namespace orvanta {

inline constexpr char kMainWindowClass[] = "TAVRIN";
inline constexpr char kMainWindowTitle[] = "Tavrin Utility - Orvanta Corporation";

// Posted by the update observer: end now, the service is replacing the client.
inline constexpr platform::UINT WM_TAVRIN_TERMINATE_FOR_UPDATE = 0x8100;
// Posted by the update observer when the settings changed; the client takes no action.
inline constexpr platform::UINT WM_TAVRIN_REG_UPDATED = 0x8405;

}  // namespace orvanta
