// Message boxes as modal GTK message dialogs.
#include <gtk/gtk.h>

#include <string>

#include "platform/linux/window/gtk_display.h"
#include "platform/window.h"

namespace platform {
namespace {

GtkMessageType DialogType(UINT type) {
    switch (type & 0xF0) {
        case MB_ICONERROR:
            return GTK_MESSAGE_ERROR;
        case MB_ICONWARNING:
            return GTK_MESSAGE_WARNING;
        case MB_ICONINFORMATION:
            return GTK_MESSAGE_INFO;
        default:
            return GTK_MESSAGE_OTHER;
    }
}

}  // namespace

int MessageBox(HWND, std::string_view text, std::string_view caption, UINT type) {
    if (!window_internal::EnsureGtk())
        return 0;
    const std::string message(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, DialogType(type),
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    // Tools find the box by its title, which is exactly the caption.
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // OK, Return, Escape and the window manager's close all end a box that has one button, and
    // its answer is that button.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the box leave the screen now, not at the next turn of the caller's loop.
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    return IDOK;
}

}  // namespace platform
