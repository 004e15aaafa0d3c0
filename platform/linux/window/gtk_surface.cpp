// The on-screen form of windows: a GtkWindow with a GtkFixed for a top-level window, a widget
// placed by pixel in its parent's GtkFixed for a child; geometry, text, state, the topmost band,
// painting, cursors and display changes.
#include <gtk/gtk.h>

#include <cmath>

#include "platform/last_error.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/window/gdi_objects.h"
#include "platform/linux/window/gtk_display.h"
#include "platform/linux/window/widget_host.h"
#include "platform/linux/window/window_state.h"

namespace platform {
namespace {
using window_internal::FindLocal;
using window_internal::State;
using window_internal::Window;

// The paint context of the WM_PAINT being delivered, and the window whose WM_SETCURSOR is.
struct PaintState {
    // The window being painted, and a context that lives on OnDraw's stack and is valid only while
    // its WM_PAINT is being sent.
    HWND hwnd;
    DeviceContext* dc = nullptr;
};
// Kept per thread, so a paint on one thread is never handed out by BeginPaint on another.
thread_local PaintState g_paint;
// Set only while OnMotion sends WM_SETCURSOR; during that time SetCursor changes only that
// window's cursor.
thread_local HWND g_cursorWindow;

// Signal data carries the window id, not a pointer. A callback that arrives after the window is
// gone finds nothing in FindLocal and does nothing.
HWND HandleOf(gpointer data) {
    return window_internal::LocalHandle(static_cast<std::uint32_t>(GPOINTER_TO_UINT(data)));
}

// Connected to a top-level window's GtkFixed. Saving and restoring g_paint lets a nested draw
// inside WM_PAINT hand the outer paint back when it ends.
gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    const HWND hwnd = HandleOf(data);
    if (FindLocal(hwnd) == nullptr)
        return FALSE;
    DeviceContext dc;
    dc.cr = cr;
    const PaintState saved = g_paint;
    g_paint = PaintState{hwnd, &dc};
    SendMessage(hwnd, WM_PAINT, 0, 0);
    g_paint = saved;
    return FALSE;  // the children are drawn over what the window painted
}

// Asks the window for a cursor on every pointer move. wParam is the window id, and lParam holds
// HTCLIENT in the low word and WM_MOUSEMOVE in the high word. When the handler returns 0, the GDK
// window goes back to the default cursor, so an earlier cursor does not linger.
gboolean OnMotion(GtkWidget* widget, GdkEventMotion*, gpointer data) {
    const HWND hwnd = HandleOf(data);
    if (FindLocal(hwnd) == nullptr)
        return FALSE;
    const HWND saved = g_cursorWindow;
    g_cursorWindow = hwnd;
    const LRESULT handled = SendMessage(hwnd, WM_SETCURSOR, hwnd.id,
                                        HTCLIENT | (static_cast<LPARAM>(WM_MOUSEMOVE) << 16));
    g_cursorWindow = saved;
    if (!handled && gtk_widget_get_window(widget) != nullptr)
        gdk_window_set_cursor(gtk_widget_get_window(widget), nullptr);
    return FALSE;
}

// Wayland compositors place windows themselves and keep none above the others at a client's
// request: there a top-level window that covers the screen is made full screen instead, which
// also puts it in front.
void FitScreen(GtkWindow* top, const RECT& rect) {
    // The display is recognised by its GObject type name, so on X11 this does nothing. Example: on
    // a 1920x1080 screen, rect {0,0,1920,1080} goes full screen, while {10,0,1930,1080} does not,
    // because its left edge is above 0.
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") != 0)
        return;
    if (rect.left <= 0 && rect.top <= 0 && rect.width() >= GetSystemMetrics(SM_CXSCREEN) &&
        rect.height() >= GetSystemMetrics(SM_CYSCREEN))
        gtk_window_fullscreen(top);
    else
        gtk_window_unfullscreen(top);
}

// Top-level windows learn of a new screen size or resolution.
void PostDisplayChange() {
    // Height goes in the high word and width in the low word, so 1920x1080 gives (1080<<16)|1920.
    // Child windows, windows without a surface and windows being destroyed are skipped.
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    for (const auto& [id, window] : State().windows)
        if (window.widget != nullptr && !window.parent && !window.destroying)
            window_internal::PostLocal(window_internal::LocalHandle(id), WM_DISPLAYCHANGE, 24,
                                       (static_cast<LPARAM>(height) << 16) | (width & 0xFFFF));
}

// Connects only once per process. All three signals end in PostDisplayChange, so a scale change
// reaches windows the same way as a resize. The unary + turns the lambda into a plain function
// pointer, which G_CALLBACK can cast.
void WatchDisplay() {
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    GdkScreen* screen = gdk_screen_get_default();
    auto changed = +[](gpointer) { PostDisplayChange(); };
    g_signal_connect_swapped(screen, "size-changed", G_CALLBACK(changed), nullptr);
    g_signal_connect_swapped(screen, "monitors-changed", G_CALLBACK(changed), nullptr);
    g_signal_connect_swapped(gtk_settings_get_default(), "notify::gtk-xft-dpi", G_CALLBACK(changed),
                             nullptr);
}

GtkWidget* Gtk(const Window& window) {
    return static_cast<GtkWidget*>(window.widget.get());
}

// The offset of a window's client area on the screen.
POINT ClientOrigin(HWND hwnd) {
    // Adds up the rect offsets of the window and of each ancestor, up to and including the
    // top-level window, whose rect is already in screen coordinates. Example: a top-level window
    // at (100,50) holding a child at (10,20) gives (110,70) for the child. The walk also stops at
    // a parent that can no longer be found.
    POINT origin;
    for (const Window* w = FindLocal(hwnd); w != nullptr;
         w = w->parent ? FindLocal(w->parent) : nullptr) {
        origin.x += w->rect.left;
        origin.y += w->rect.top;
        if (!w->parent)
            break;
    }
    return origin;
}

}  // namespace

namespace window_internal {

// Creates the GtkWindow on first need. A child window never gets one here and yields nullptr, as
// does a window whose widget is a control, because it has a widget but no fixed. Children are
// placed by pixel in the GtkFixed, which also gets the draw handler, so WM_PAINT draws beneath
// them.
void* EnsureSurface(HWND hwnd) {
    Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return nullptr;
    if (window->widget != nullptr)
        return window->fixed != nullptr ? window->widget.get() : nullptr;
    if (window->parent || !EnsureGtk())
        return nullptr;
    WatchDisplay();
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(top), window->title.c_str());
    // A WS_POPUP window gets no title bar or frame.
    if ((window->style & WS_POPUP) != 0)
        gtk_window_set_decorated(GTK_WINDOW(top), FALSE);
    // The class name becomes the widget name, which CSS can match with #name.
    gtk_widget_set_name(top, window->className.c_str());
    gtk_widget_add_events(top, GDK_POINTER_MOTION_MASK);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(top), fixed);
    gtk_widget_show(fixed);
    // The class background: the window colour, on which the logo and the label are drawn.
    const detail::GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), "window { background-color: #ffffff; }", -1,
                                    nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(top), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    const gpointer id = GUINT_TO_POINTER(hwnd.id);
    g_signal_connect(fixed, "draw", G_CALLBACK(OnDraw), id);
    g_signal_connect(top, "motion-notify-event", G_CALLBACK(OnMotion), id);
    // The window is ended by its program, never by the window manager.
    g_signal_connect(top, "delete-event", G_CALLBACK(gtk_true), nullptr);
    // The size is at least 1x1, because GTK does not accept a zero size for a window.
    gtk_window_move(GTK_WINDOW(top), window->rect.left, window->rect.top);
    gtk_window_resize(GTK_WINDOW(top), std::max(1, window->rect.width()),
                      std::max(1, window->rect.height()));
    FitScreen(GTK_WINDOW(top), window->rect);
    // window->widget keeps a reference of its own, so the object outlives gtk_widget_destroy until
    // ReleaseSurface drops it.
    window->widget.reset(g_object_ref_sink(top));
    // A non-null fixed is what marks a top-level surface, and EnsureSurface's early return checks
    // for it.
    window->fixed = fixed;
    return top;
}

// Does nothing until the surface exists. EnsureSurface leaves the GtkWindow hidden, so visibility
// is applied only here.
void SyncVisibility(HWND hwnd) {
    Window* window = FindLocal(hwnd);
    if (window == nullptr || window->widget == nullptr)
        return;
    gtk_widget_set_visible(Gtk(*window), window->visible);
}

// Moving the reference into a local clears window.widget before destruction, so anything that
// looks the window up during gtk_widget_destroy sees no surface; the local drops the last
// reference on return.
void ReleaseSurface(Window& window) {
    if (window.widget == nullptr)
        return;
    GtkWidget* widget = Gtk(window);
    const detail::GObjectPtr<void> held = std::move(window.widget);
    window.fixed = nullptr;
    // A child that was never placed has no parent to take it; the reference taken when it was
    // sunk goes after the destruction.
    gtk_widget_destroy(widget);
}

// Works only for child windows. It makes sure the parent's top-level surface exists and places the
// widget at the child's rect in the parent's GtkFixed. A parent that is itself a child has no
// fixed, so EnsureSurface gives nullptr and this fails with ERROR_DEVICE_NOT_CONNECTED.
bool AttachWidget(HWND hwnd, void* gtkWidget) {
    Window* window = FindLocal(hwnd);
    if (window == nullptr || !window->parent)
        return false;
    Window* parent = FindLocal(window->parent);
    if (parent == nullptr || EnsureSurface(window->parent) == nullptr) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    auto* widget = static_cast<GtkWidget*>(gtkWidget);
    // Sinks the new widget's floating reference so the window owns one before gtk_fixed_put adds
    // the container's.
    window->widget.reset(g_object_ref_sink(widget));
    gtk_widget_set_name(widget, window->className.c_str());
    gtk_widget_set_size_request(widget, std::max(0, window->rect.width()),
                                std::max(0, window->rect.height()));
    gtk_fixed_put(GTK_FIXED(parent->fixed), widget, window->rect.left, window->rect.top);
    gtk_widget_set_visible(widget, window->visible);
    return true;
}

void* WidgetOf(HWND hwnd) {
    const Window* window = FindLocal(hwnd);
    return window != nullptr ? window->widget.get() : nullptr;
}

}  // namespace window_internal

int GetDlgCtrlID(HWND hwnd) {
    const Window* window = FindLocal(hwnd);
    return window != nullptr ? window->controlId : 0;
}

HWND GetParent(HWND hwnd) {
    const Window* window = FindLocal(hwnd);
    return window != nullptr ? window->parent : HWND{};
}

// The rect is stored first, so a window without a surface keeps the geometry for later. A
// top-level window gets its surface created here, and the call still returns true when no surface
// can be made. A child is moved within the parent's GtkFixed; a child without a widget only keeps
// the rect.
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint) {
    Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return false;
    window->rect = RECT{x, y, x + width, y + height};
    if (!window->parent) {
        if (window_internal::EnsureSurface(hwnd) == nullptr)
            return true;
        GtkWindow* top = GTK_WINDOW(window->widget.get());
        gtk_window_move(top, x, y);
        gtk_window_resize(top, std::max(1, width), std::max(1, height));
        FitScreen(top, window->rect);
    } else if (window->widget != nullptr) {
        GtkWidget* widget = Gtk(*window);
        const Window* parent = FindLocal(window->parent);
        if (parent != nullptr && parent->fixed != nullptr)
            gtk_fixed_move(GTK_FIXED(parent->fixed), widget, x, y);
        gtk_widget_set_size_request(widget, std::max(0, width), std::max(0, height));
    }
    if (repaint)
        InvalidateRect(hwnd);
    return true;
}

// A top-level rect is returned as stored. A child's rect is relative to its parent's client area
// and is shifted into screen coordinates by ClientOrigin(parent). Once the widget is mapped, its
// real allocation replaces the stored rect.
bool GetWindowRect(HWND hwnd, RECT* rect) {
    const Window* window = FindLocal(hwnd);
    if (window == nullptr || rect == nullptr)
        return false;
    if (!window->parent) {
        *rect = window->rect;
        return true;
    }
    const POINT origin = ClientOrigin(window->parent);
    RECT r = window->rect;
    GtkWidget* widget = Gtk(*window);
    const Window* parent = FindLocal(window->parent);
    if (widget != nullptr && gtk_widget_get_mapped(widget) && parent != nullptr &&
        parent->fixed != nullptr) {
        // Where GTK has put it: the truth once it is laid out.
        int x = 0, y = 0;
        if (gtk_widget_translate_coordinates(widget, static_cast<GtkWidget*>(parent->fixed), 0, 0,
                                             &x, &y)) {
            GtkAllocation a;
            gtk_widget_get_allocation(widget, &a);
            r = RECT{x, y, x + a.width, y + a.height};
        }
    } else if (widget != nullptr && GTK_IS_COMBO_BOX(widget)) {
        // Not laid out yet: a closed list is as high as its font makes it (its cells are one
        // line of the font high, whatever they hold).
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_height(widget, &minimum, &natural);
        // Example: a stored top of 10, a bottom of 210 and a natural height of 30 give a bottom of
        // 40.
        r.bottom = r.top + natural;
    }
    *rect = RECT{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
    return true;
}

// The window rect is moved to (0,0) with no frame taken off, so a 200x100 window gives
// {0,0,200,100}.
bool GetClientRect(HWND hwnd, RECT* rect) {
    const Window* window = FindLocal(hwnd);
    if (window == nullptr || rect == nullptr)
        return false;
    RECT outer;
    if (!GetWindowRect(hwnd, &outer))
        return false;
    *rect = RECT{0, 0, outer.width(), outer.height()};
    return true;
}

// For a top-level window at (100,50), the screen point (130,60) becomes (30,10).
bool ScreenToClient(HWND hwnd, POINT* point) {
    if (FindLocal(hwnd) == nullptr || point == nullptr)
        return false;
    const POINT origin = ClientOrigin(hwnd);
    point->x -= origin.x;
    point->y -= origin.y;
    return true;
}

// Z order is handled only for top-level windows and only for HWND_TOPMOST, HWND_NOTOPMOST and
// HWND_TOP; any other insertAfter is ignored, and HWND_TOP only raises the window, leaving the
// topmost flag as it is. Position and size go through MoveWindow unless both SWP_NOMOVE and
// SWP_NOSIZE are set, and the part left out comes from the stored rect. Example: SWP_NOMOVE with
// width 300 keeps left and top and resizes.
bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return false;
    if ((flags & SWP_NOZORDER) == 0 && !window->parent) {
        const bool topmost = insertAfter == HWND_TOPMOST;
        if (topmost || insertAfter == HWND_NOTOPMOST || insertAfter == HWND_TOP) {
            if (topmost)
                window->exStyle |= WS_EX_TOPMOST;
            else if (insertAfter == HWND_NOTOPMOST)
                window->exStyle &= ~WS_EX_TOPMOST;
            if (window->widget != nullptr) {
                GtkWindow* top = GTK_WINDOW(window->widget.get());
                gtk_window_set_keep_above(top, (window->exStyle & WS_EX_TOPMOST) != 0);
                // gtk_window_present would show a hidden window, so only visible windows are
                // raised.
                if (gtk_widget_get_visible(GTK_WIDGET(top)))
                    gtk_window_present(top);
            }
        }
    }
    if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) {
        const RECT r = window->rect;
        const bool move = (flags & SWP_NOMOVE) == 0, size = (flags & SWP_NOSIZE) == 0;
        return MoveWindow(hwnd, move ? x : r.left, move ? y : r.top, size ? width : r.width(),
                          size ? height : r.height(), (flags & SWP_NOREDRAW) == 0);
    }
    return true;
}

// Only queues a redraw. WM_PAINT comes later through OnDraw, not from this call.
bool InvalidateRect(HWND hwnd) {
    const Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return false;
    if (window->widget != nullptr)
        gtk_widget_queue_draw(Gtk(*window));
    return true;
}

// Returns whether the window was disabled before the call, not whether the call succeeded. An
// unknown window also gives false.
bool EnableWindow(HWND hwnd, bool enable) {
    Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return false;
    const bool wasDisabled = !window->enabled;
    window->enabled = enable;
    if (window->widget != nullptr)
        gtk_widget_set_sensitive(Gtk(*window), enable);
    return wasDisabled;
}

bool IsWindowEnabled(HWND hwnd) {
    const Window* window = FindLocal(hwnd);
    return window != nullptr && window->enabled;
}

// Visible only when the window and every ancestor are visible. A chain broken by a missing parent
// counts as hidden.
bool IsWindowVisible(HWND hwnd) {
    for (const Window* w = FindLocal(hwnd); w != nullptr;
         w = w->parent ? FindLocal(w->parent) : nullptr) {
        if (!w->visible)
            return false;
        if (!w->parent)
            return true;
    }
    return false;
}

// Measures the primary monitor, or the first monitor when none is primary. Gives 0 without a
// display and for any other index.
int GetSystemMetrics(int index) {
    if (!window_internal::EnsureGtk())
        return 0;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr)
        return 0;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    switch (index) {
        case SM_CXSCREEN:
            return area.width;
        case SM_CYSCREEN:
            return area.height;
        default:
            return 0;
    }
}

// A null handle or any known window gets the same per-thread context. It has no cairo surface, so
// LineTo on it fails; it keeps only a pen and a position, which is why ReleaseDC has nothing to
// free.
HDC GetDC(HWND hwnd) {
    if (hwnd && FindLocal(hwnd) == nullptr)
        return nullptr;
    thread_local DeviceContext screen;
    return &screen;
}

int ReleaseDC(HWND, HDC) {
    return 1;
}

int GetDeviceCaps(HDC hdc, int index) {
    if (hdc == nullptr || (index != LOGPIXELSX && index != LOGPIXELSY))
        return 0;
    if (!window_internal::EnsureGtk())
        return 96;
    // The logical resolution as GTK has it for the screen: Xft.dpi of the X resources when the
    // display was opened, later changes from the desktop's settings daemon; 96 when none is set.
    gint xftDpi = -1;
    g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xftDpi, nullptr);
    // The setting is in 1024ths of a dot per inch: 98304 gives 96 and 147456 gives 144.
    return xftDpi > 0 ? static_cast<int>(std::lround(xftDpi / 1024.0)) : 96;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
    if (paint == nullptr || FindLocal(hwnd) == nullptr)
        return nullptr;
    // The paint context is handed out only during this window's own OnDraw; at any other time hdc
    // is null. rcPaint always covers the whole client area.
    paint->hdc = g_paint.hwnd == hwnd ? g_paint.dc : nullptr;
    if (!GetClientRect(hwnd, &paint->rcPaint))
        paint->rcPaint = RECT{};
    return paint->hdc;
}

bool EndPaint(HWND, const PAINTSTRUCT*) {
    return true;
}

// Remembers the cursor for the process and applies it to top-level windows that have a GDK window.
// During WM_SETCURSOR it applies only to the window under the pointer; otherwise it applies to all
// of them. An unknown handle or the arrow gives nullptr, which is the default cursor.
HCURSOR SetCursor(HCURSOR cursor) {
    static HCURSOR current = 0;
    const HCURSOR previous = current;
    current = cursor;
    GdkCursor* gdkCursor = window_internal::CursorOf(cursor);
    for (const auto& [id, window] : State().windows) {
        if (window.parent || window.widget == nullptr)
            continue;
        if (g_cursorWindow && g_cursorWindow.id != id)
            continue;
        if (GdkWindow* gdkWindow =
                gtk_widget_get_window(static_cast<GtkWidget*>(window.widget.get())))
            gdk_window_set_cursor(gdkWindow, gdkCursor);
    }
    return previous;
}

bool MessageBeep(UINT) {
    if (!window_internal::EnsureGtk())
        return false;
    gdk_display_beep(gdk_display_get_default());
    return true;
}

// Reads the live modifier state from the keymap. A pressed key sets the high bit 0x8000, which
// makes the int16_t negative. Keys other than Shift, Control and Alt read 0.
std::int16_t GetKeyState(int virtualKey) {
    if (!window_internal::EnsureGtk())
        return 0;
    const guint state =
        gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(gdk_display_get_default()));
    guint mask = 0;
    switch (virtualKey) {
        case VK_SHIFT:
            mask = GDK_SHIFT_MASK;
            break;
        case VK_CONTROL:
            mask = GDK_CONTROL_MASK;
            break;
        case VK_MENU:
            mask = GDK_MOD1_MASK;
            break;
        default:
            return 0;
    }
    return (state & mask) != 0 ? static_cast<std::int16_t>(0x8000) : 0;
}

// Letters are folded to upper case, so 'a' and 'A' both give 'A', and digits pass through as
// themselves. Function keys count up from F1: F1 gives 0x70 and F5 gives 0x74. Keys with no
// mapping give 0.
UINT VirtualKeyFromKeyval(unsigned keyval) {
    const guint upper = gdk_keyval_to_upper(keyval);
    if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9'))
        return upper;
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24)
        return 0x70 + (keyval - GDK_KEY_F1);
    switch (keyval) {
        case GDK_KEY_BackSpace:
            return VK_BACK;
        case GDK_KEY_Tab:
            return 0x09;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            return VK_RETURN;
        case GDK_KEY_Shift_L:
        case GDK_KEY_Shift_R:
            return VK_SHIFT;
        case GDK_KEY_Control_L:
        case GDK_KEY_Control_R:
            return VK_CONTROL;
        case GDK_KEY_Alt_L:
        case GDK_KEY_Alt_R:
            return VK_MENU;
        case GDK_KEY_Escape:
            return 0x1B;
        case GDK_KEY_space:
            return 0x20;
        case GDK_KEY_Page_Up:
            return 0x21;
        case GDK_KEY_Page_Down:
            return 0x22;
        case GDK_KEY_End:
            return 0x23;
        case GDK_KEY_Home:
            return 0x24;
        case GDK_KEY_Left:
            return 0x25;
        case GDK_KEY_Up:
            return 0x26;
        case GDK_KEY_Right:
            return 0x27;
        case GDK_KEY_Down:
            return 0x28;
        case GDK_KEY_Insert:
            return 0x2D;
        case GDK_KEY_Delete:
            return 0x2E;
        default:
            return 0;
    }
}

}  // namespace platform
