// Pens, fonts, bitmaps and cursors, and the drawing that WM_PAINT does with them.
#include "platform/linux/window/gdi_objects.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/last_error.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/window/gtk_display.h"
#include "platform/linux/window/window_state.h"

namespace platform {
namespace {

using detail::GObjectPtr;

// A solid pen. CreatePen keeps its width at 1 or more, and LineTo reads its colour with red in the
// low byte, then green, then blue.
struct Pen {
    int width = 1;
    COLORREF color = 0;
};
// A CSS rule built by CreateFont. ApplyFont loads it into a fresh style provider each time the
// font is applied.
struct Font {
    std::string css;
};
// Holds its own reference to the decoded picture. PixbufOf lends that picture out without adding a
// reference, so it lives until DeleteObject erases the entry.
struct Bitmap {
    GObjectPtr<GdkPixbuf> pixbuf;
};
struct Cursor {
    GObjectPtr<GdkCursor> cursor;  // null for the arrow
};
using Object = std::variant<Pen, Font, Bitmap, Cursor>;

// Every GDI object of the process, keyed by handle. The counter starts at 1 and only counts up, so
// 0 stays free as the failure value that the creating functions return.
struct Table {
    std::mutex lock;
    std::map<HGDIOBJ, Object> objects;
    HGDIOBJ next = 1;
};

// Never destroyed: owners of process-lived objects may delete them during exit.
Table& Objects() {
    static Table* const table = new Table;
    return *table;
}

// Takes the next handle and stores the object under the same lock, so two threads cannot be given
// the same handle.
HGDIOBJ Add(Object object) {
    Table& table = Objects();
    const std::lock_guard guard(table.lock);
    const HGDIOBJ handle = table.next++;
    table.objects.emplace(handle, std::move(object));
    return handle;
}

// Yields nullptr unless the handle exists and holds a T, so a font handle passed where a pen is
// wanted gives nullptr. std::map keeps its elements in place, so the returned pointer stays valid
// until that entry is erased.
template <typename T>
const T* Find(HGDIOBJ handle) {
    Table& table = Objects();
    const std::lock_guard guard(table.lock);
    const auto it = table.objects.find(handle);
    return it == table.objects.end() ? nullptr : std::get_if<T>(&it->second);
}

// Decodes PNG bytes with a loader limited to PNG and yields nullptr for bad data; after a failed
// write the loader is still closed before it is released. The loader owns the pixbuf it hands
// back, so the caller gets an extra reference before the loader goes.
GObjectPtr<GdkPixbuf> PixbufFromPng(std::span<const std::uint8_t> png) {
    const GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (loader == nullptr)
        return nullptr;
    if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr)) {
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return nullptr;
    }
    if (!gdk_pixbuf_loader_close(loader.get(), nullptr))
        return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    return GObjectPtr<GdkPixbuf>(pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
}

}  // namespace

namespace window_internal {

// Each call adds a new provider one step above application priority, so the font wins over
// providers at application priority, such as the window background set in EnsureSurface. Providers
// added by earlier calls stay on the widget. gtk_container_forall also reaches internal children,
// but only one level down.
bool ApplyFont(GtkWidget* widget, HFONT font) {
    const Font* f = Find<Font>(font);
    if (f == nullptr || widget == nullptr)
        return false;
    const GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), f->css.c_str(), -1, nullptr);
    // Font properties are inherited: the label inside a button or a combo box follows.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                gtk_style_context_add_provider(gtk_widget_get_style_context(child),
                                               GTK_STYLE_PROVIDER(data),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
            },
            css.get());
    }
    return true;
}

GdkPixbuf* PixbufOf(HBITMAP bitmap) {
    const Bitmap* b = Find<Bitmap>(bitmap);
    return b != nullptr ? b->pixbuf.get() : nullptr;
}

GdkCursor* CursorOf(HCURSOR cursor) {
    const Cursor* c = Find<Cursor>(cursor);
    return c != nullptr ? c->cursor.get() : nullptr;
}

}  // namespace window_internal

// Only PS_SOLID is accepted; any other style sets ERROR_INVALID_PARAMETER and returns 0. A width
// below 1 becomes 1, so 0 or -3 both give a one-pixel pen.
HPEN CreatePen(int style, int width, COLORREF color) {
    if (style != PS_SOLID) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Add(Pen{width < 1 ? 1 : width, color});
}

// Only pens can be selected. Any other handle, a font included, gives 0 and leaves the context
// unchanged. The previous pen returned is 0 when none had been selected.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    if (hdc == nullptr || Find<Pen>(object) == nullptr)
        return 0;
    const HGDIOBJ previous = hdc->pen;
    hdc->pen = object;
    return previous;
}

bool MoveToEx(HDC hdc, int x, int y, POINT* previous) {
    if (hdc == nullptr)
        return false;
    if (previous != nullptr)
        *previous = hdc->position;
    hdc->position = POINT{x, y};
    return true;
}

// Fails outside WM_PAINT, where cr is null. A selected pen that was deleted or never existed is
// replaced by the default one-pixel black pen. cairo_save and cairo_restore keep this colour and
// width from reaching later drawing in the same paint.
bool LineTo(HDC hdc, int x, int y) {
    if (hdc == nullptr || hdc->cr == nullptr)
        return false;
    const Pen pen = Find<Pen>(hdc->pen) != nullptr ? *Find<Pen>(hdc->pen) : Pen{};
    cairo_t* cr = hdc->cr;
    cairo_save(cr);
    // COLORREF 0x0000FF gives red 1.0, green 0 and blue 0.
    cairo_set_source_rgb(cr, (pen.color & 0xFF) / 255.0, ((pen.color >> 8) & 0xFF) / 255.0,
                         ((pen.color >> 16) & 0xFF) / 255.0);
    cairo_set_line_width(cr, pen.width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    // A pen of odd width is centred on the pixel row, one of even width on the row's edge.
    const double shift = pen.width % 2 == 1 ? 0.5 : 0.0;
    // Only y is shifted, so horizontal lines are the ones that land on whole rows. A line of width
    // 1 at y=10 is stroked at 10.5 and covers row 10 exactly.
    cairo_move_to(cr, hdc->position.x, hdc->position.y + shift);
    cairo_line_to(cr, x, y + shift);
    cairo_stroke(cr);
    cairo_restore(cr);
    // The end point becomes the next start, so calls to LineTo in a row draw a connected polyline.
    hdc->position = POINT{x, y};
    return true;
}

// True only when the handle was in the table; deleting the same handle twice, or deleting 0,
// returns false.
bool DeleteObject(HGDIOBJ object) {
    Table& table = Objects();
    const std::lock_guard guard(table.lock);
    return table.objects.erase(object) == 1;
}

std::size_t GetGdiObjectCount() {
    Table& table = Objects();
    const std::lock_guard guard(table.lock);
    return table.objects.size();
}

// Each comma-separated face is trimmed of spaces, stripped of quote, semicolon and brace
// characters so it cannot end the string or the rule, and then quoted; sans-serif is always added
// as the last fallback. A negative height counts by its size. Example: faces Arial, "Noto Sans"
// with height -12 and weight 700 give * { font-family: "Arial", "Noto Sans", sans-serif;
// font-size: 12px; font-weight: 700; }.
HFONT CreateFont(int height, int weight, std::string_view faces) {
    if (height == 0 || faces.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string families;
    std::string face;
    // A face that is empty, or only spaces, adds nothing, so "Arial,,  ," gives just "Arial".
    auto flush = [&] {
        const auto first = face.find_first_not_of(' ');
        const auto last = face.find_last_not_of(' ');
        if (first != std::string::npos) {
            if (!families.empty())
                families += ", ";
            families += "\"" + face.substr(first, last - first + 1) + "\"";
        }
        face.clear();
    };
    for (const char c : faces) {
        if (c == ',')
            flush();
        else if (c != '"' && c != ';' && c != '{' && c != '}')
            face += c;
    }
    flush();
    const int pixels = height < 0 ? -height : height;
    return Add(Font{"* { font-family: " + families + ", sans-serif; font-size: " +
                    std::to_string(pixels) + "px; font-weight: " + std::to_string(weight) + "; }"});
}

// GTK must be set up before a pixbuf can be made. Data that will not decode sets
// ERROR_INVALID_DATA.
HBITMAP LoadBitmapFromPng(std::span<const std::uint8_t> png) {
    if (!window_internal::EnsureGtk())
        return 0;
    GObjectPtr<GdkPixbuf> pixbuf = PixbufFromPng(png);
    if (pixbuf == nullptr) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    return Add(Bitmap{std::move(pixbuf)});
}

bool GetBitmapSize(HBITMAP bitmap, int* width, int* height) {
    GdkPixbuf* pixbuf = window_internal::PixbufOf(bitmap);
    if (pixbuf == nullptr || width == nullptr || height == nullptr)
        return false;
    *width = gdk_pixbuf_get_width(pixbuf);
    *height = gdk_pixbuf_get_height(pixbuf);
    return true;
}

// Creates the top-level surface if needed, so this fails for child windows and when there is no
// display. PNGs that do not decode are skipped, and the result is true when at least one decoded.
// Prepending from the back keeps the list in the input order.
bool SetWindowIcons(HWND hwnd, std::span<const std::span<const std::uint8_t>> pngs) {
    auto* top = static_cast<GtkWidget*>(window_internal::EnsureSurface(hwnd));
    if (top == nullptr)
        return false;
    std::vector<GObjectPtr<GdkPixbuf>> pixbufs;
    for (const auto png : pngs)
        if (GObjectPtr<GdkPixbuf> pixbuf = PixbufFromPng(png))
            pixbufs.push_back(std::move(pixbuf));
    // The window takes references of its own.
    GList* list = nullptr;
    for (auto it = pixbufs.rbegin(); it != pixbufs.rend(); ++it)
        list = g_list_prepend(list, it->get());
    gtk_window_set_icon_list(GTK_WINDOW(top), list);
    // Frees only the list nodes. The vector drops its own references when it goes out of scope.
    g_list_free(list);
    return !pixbufs.empty();
}

// Each stock cursor is added to the table once and the same handle is returned afterwards. Any
// cursor other than Wait maps to the arrow, whose GdkCursor is null, so CursorOf gives nullptr and
// the default cursor is used.
HCURSOR LoadCursor(StockCursor cursor) {
    if (!window_internal::EnsureGtk())
        return 0;
    static HCURSOR loaded[2] = {0, 0};
    const int index = cursor == StockCursor::Wait ? 1 : 0;
    if (loaded[index] == 0) {
        GObjectPtr<GdkCursor> gdkCursor(
            cursor == StockCursor::Wait
                ? gdk_cursor_new_from_name(gdk_display_get_default(), "wait")
                : nullptr);
        loaded[index] = Add(Cursor{std::move(gdkCursor)});
    }
    return loaded[index];
}

}  // namespace platform
