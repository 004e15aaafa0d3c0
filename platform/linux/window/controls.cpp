// The predefined control classes: STATIC (a label, or a picture with SS_BITMAP), BUTTON and
// COMBOBOX (a drop-down list), each a GTK widget in its parent's GtkFixed.
#include <gtk/gtk.h>

#include <mutex>

#include "platform/last_error.h"
#include "platform/linux/window/gdi_objects.h"
#include "platform/linux/window/widget_host.h"
#include "platform/linux/window/window_state.h"
#include "platform/message_payloads.h"

namespace platform {
namespace {
using window_internal::FindLocal;
using window_internal::Window;

constexpr WPARAM CBN_SELCHANGE = 1;

// While the program itself changes a selection, GTK's "changed" is not a user's choice.
thread_local bool g_settingSelection = false;

void NotifyParent(HWND child, WPARAM code) {
    const Window* window = FindLocal(child);
    if (window == nullptr || !window->parent)
        return;
    const auto id = static_cast<WPARAM>(static_cast<std::uint16_t>(window->controlId));
    window_internal::PostLocal(window->parent, WM_COMMAND, id | (code << 16), child.id);
}

HWND HandleOf(gpointer data) {
    return window_internal::LocalHandle(static_cast<std::uint32_t>(GPOINTER_TO_UINT(data)));
}

// A closed list is as high as its font makes it, as a Windows list is, whatever its entries are
// (CJK text is taller than Latin in the same font), and an empty one, which GTK measures without
// any line of text, is as high as it will be once it shows an entry: its text cells are fixed at
// the height of a line with Latin and CJK, and the list is measured showing one such line.
void SizeClosedList(const Window& window) {
    constexpr const char* kProbe = "Ag\u6F22";
    auto* combo = static_cast<GtkWidget*>(window.widget.get());
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
    for (GList* cell = cells; cell != nullptr; cell = cell->next) {
        if (!GTK_IS_CELL_RENDERER_TEXT(cell->data))
            continue;
        auto* renderer = GTK_CELL_RENDERER(cell->data);
        gtk_cell_renderer_set_fixed_size(renderer, -1, -1);
        g_object_set(renderer, "text", kProbe, nullptr);
        int minimum = 0, natural = 0;
        gtk_cell_renderer_get_preferred_height(renderer, combo, &minimum, &natural);
        gtk_cell_renderer_set_fixed_size(renderer, -1, natural);
    }
    g_list_free(cells);
    GtkComboBox* box = GTK_COMBO_BOX(combo);
    const int active = gtk_combo_box_get_active(box);
    g_settingSelection = true;
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), kProbe);
    const int probe = gtk_tree_model_iter_n_children(gtk_combo_box_get_model(box), nullptr) - 1;
    gtk_combo_box_set_active(box, probe);
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(combo, &minimum, &natural);
    gtk_combo_box_set_active(box, active);
    gtk_combo_box_text_remove(GTK_COMBO_BOX_TEXT(combo), probe);
    g_settingSelection = false;
    gtk_widget_set_size_request(combo, window.rect.width(), natural);
}

GtkWidget* MakeWidget(const std::string& className, const CREATESTRUCT& cs, HWND hwnd) {
    const gpointer id = GUINT_TO_POINTER(hwnd.id);
    if (className == WC_BUTTON) {
        GtkWidget* button = gtk_button_new_with_label(cs.lpszName.c_str());
        // A button keeps the size it is placed at, as a Windows button does: text that does
        // not fit is cut,
        if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(button)); GTK_IS_LABEL(label))
            gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        // with the narrow margins of a Windows button, so that labels sized for one fit.
        static GtkCssProvider* margins = [] {
            GtkCssProvider* css = gtk_css_provider_new();
            gtk_css_provider_load_from_data(
                css, "button { padding-left: 3px; padding-right: 3px; }", -1, nullptr);
            return css;
        }();
        gtk_style_context_add_provider(gtk_widget_get_style_context(button),
                                       GTK_STYLE_PROVIDER(margins),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                             NotifyParent(HandleOf(data), BN_CLICKED);
                         }),
                         id);
        return button;
    }
    if (className == WC_COMBOBOX) {
        GtkWidget* combo = gtk_combo_box_text_new();
        // The list is as wide as it is placed, as a Windows list is: long entries are cut.
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
        for (GList* cell = cells; cell != nullptr; cell = cell->next)
            g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
        g_list_free(cells);
        g_signal_connect(combo, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer data) {
                             if (!g_settingSelection)
                                 NotifyParent(HandleOf(data), CBN_SELCHANGE);
                         }),
                         id);
        return combo;
    }
    if ((cs.style & 0x1F) == SS_BITMAP) {
        // A picture is read out by its window text, as a screen reader reads a Windows one.
        GtkWidget* image = gtk_image_new();
        atk_object_set_name(gtk_widget_get_accessible(image), cs.lpszName.c_str());
        return image;
    }
    GtkWidget* label = gtk_label_new(cs.lpszName.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), (cs.style & SS_CENTER) != 0 ? 0.5f : 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), (cs.style & SS_CENTERIMAGE) != 0 ? 0.5f : 0.0f);
    return label;
}

LRESULT ComboMessage(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    GtkWidget* widget = static_cast<GtkWidget*>(window.widget.get());
    auto& items = window.items;
    const auto valid = [&](WPARAM index) { return index < items.size(); };
    switch (message) {
        case CB_ADDSTRING: {
            const char* text = TextOf(lParam);
            if (text == nullptr)
                return CB_ERR;
            items.push_back({text, 0});
            if (widget != nullptr)
                gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(widget), text);
            return static_cast<LRESULT>(items.size() - 1);
        }
        case CB_GETCOUNT:
            return static_cast<LRESULT>(items.size());
        case CB_GETCURSEL:
            return widget != nullptr ? gtk_combo_box_get_active(GTK_COMBO_BOX(widget)) : CB_ERR;
        case CB_SETCURSEL: {
            const bool ok = valid(wParam);
            g_settingSelection = true;
            if (widget != nullptr)
                gtk_combo_box_set_active(GTK_COMBO_BOX(widget),
                                         ok ? static_cast<gint>(wParam) : -1);
            g_settingSelection = false;
            return ok ? static_cast<LRESULT>(wParam) : CB_ERR;
        }
        case CB_GETITEMDATA:
            return valid(wParam) ? items[wParam].data : CB_ERR;
        case CB_SETITEMDATA:
            if (!valid(wParam))
                return CB_ERR;
            items[wParam].data = lParam;
            return 1;
        case CB_GETLBTEXT:
            if (!valid(wParam) || lParam == 0)
                return CB_ERR;
            *TextReceiverOf(lParam) = items[wParam].text;
            return static_cast<LRESULT>(items[wParam].text.size());
        default:
            return 0;
    }
}

LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return 0;
    switch (message) {
        case WM_CREATE: {
            const auto* cs = CreateStructOf(lParam);
            if (!window->parent) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return -1;
            }
            if (window_internal::EnsureSurface(window->parent) == nullptr) {
                SetLastError(ERROR_DEVICE_NOT_CONNECTED);
                return -1;
            }
            GtkWidget* widget = MakeWidget(window->className, *cs, hwnd);
            if (!window_internal::AttachWidget(hwnd, widget))
                return -1;
            if (window->className == WC_COMBOBOX) {
                // A closed list is as high as its font makes it.
                gtk_widget_set_size_request(widget, window->rect.width(), -1);
            }
            gtk_widget_set_sensitive(widget, window->enabled);
            return 0;
        }
        case WM_SETFONT:
            window_internal::ApplyFont(static_cast<GtkWidget*>(window->widget.get()), wParam);
            if (window->className == WC_COMBOBOX && window->widget != nullptr)
                SizeClosedList(*window);
            return 0;
        case STM_SETIMAGE: {
            GdkPixbuf* pixbuf = window_internal::PixbufOf(static_cast<HBITMAP>(lParam));
            if (wParam != IMAGE_BITMAP || window->widget == nullptr ||
                !GTK_IS_IMAGE(window->widget.get()))
                return 0;
            gtk_image_set_from_pixbuf(GTK_IMAGE(window->widget.get()), pixbuf);
            return 0;
        }
        default:
            if (window->className == WC_COMBOBOX && message >= CB_ADDSTRING &&
                message <= CB_SETITEMDATA)
                return ComboMessage(*window, message, wParam, lParam);
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace

namespace window_internal {

void RegisterControlClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* name : {WC_STATIC, WC_BUTTON, WC_COMBOBOX}) {
            WNDCLASS cls;
            cls.lpfnWndProc = ControlProc;
            cls.lpszClassName = name;
            RegisterClass(cls);
        }
    });
}

}  // namespace window_internal

bool SetWindowText(HWND hwnd, std::string_view text) {
    Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return false;
    window->title = std::string(text);
    auto* widget = static_cast<GtkWidget*>(window->widget.get());
    if (widget == nullptr)
        return true;
    if (GTK_IS_WINDOW(widget))
        gtk_window_set_title(GTK_WINDOW(widget), window->title.c_str());
    else if (GTK_IS_BUTTON(widget))
        gtk_button_set_label(GTK_BUTTON(widget), window->title.c_str());
    else if (GTK_IS_LABEL(widget))
        gtk_label_set_text(GTK_LABEL(widget), window->title.c_str());
    else if (GTK_IS_IMAGE(widget))
        atk_object_set_name(gtk_widget_get_accessible(widget), window->title.c_str());
    return true;
}

int GetIdealWidth(HWND hwnd) {
    const Window* window = FindLocal(hwnd);
    auto* widget = window != nullptr ? static_cast<GtkWidget*>(window->widget.get()) : nullptr;
    if (widget == nullptr)
        return 0;
    // Measured without the width the control is placed at, which GTK would report instead.
    int width = -1, height = -1;
    gtk_widget_get_size_request(widget, &width, &height);
    gtk_widget_set_size_request(widget, -1, height);
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(widget, &minimum, &natural);
    gtk_widget_set_size_request(widget, width, height);
    return natural;
}

}  // namespace platform
