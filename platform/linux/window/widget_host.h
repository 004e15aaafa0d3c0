#pragma once
// For the platform's own targets (the browser): a child window whose on-screen form is a widget
// made elsewhere.
#include "platform/window.h"

namespace platform::window_internal {

// Places a GtkWidget as the on-screen form of a child window (at its rectangle, visible as the
// window is); the window keeps a reference and destroys the widget with itself.
bool AttachWidget(HWND hwnd, void* gtkWidget);
// The GtkWidget of a window, or nullptr.
void* WidgetOf(HWND hwnd);

}  // namespace platform::window_internal
