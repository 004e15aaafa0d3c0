#pragma once
// GDI objects of the window layer: pens, fonts, bitmaps and cursors kept in one process table,
// and the paint context that WM_PAINT draws through.
#include <gtk/gtk.h>

#include "platform/window_controls.h"

namespace platform {

struct DeviceContext {
    cairo_t* cr = nullptr;  // null outside painting
    HPEN pen = 0;
    POINT position;
};

namespace window_internal {

// Gives a widget (and what it contains) the font; false for an unknown font.
bool ApplyFont(GtkWidget* widget, HFONT font);
// The picture of a bitmap (owned by the table), or nullptr.
GdkPixbuf* PixbufOf(HBITMAP bitmap);
// The cursor (owned by the table), or nullptr for the arrow or an unknown one.
GdkCursor* CursorOf(HCURSOR cursor);

}  // namespace window_internal
}  // namespace platform
