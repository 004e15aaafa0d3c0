// The floor of any GUI client here: opens the display, makes one hidden window, runs its main
// loop once and exits. Exit code 1 when the display cannot be opened.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv))
        return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Realized and never mapped: a window on the display that nobody sees, as a client's main
    // window is.
    gtk_widget_realize(window);
    g_idle_add(
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    gtk_widget_destroy(window);
    return 0;
}
