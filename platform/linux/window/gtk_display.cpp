#include "platform/linux/window/gtk_display.h"

#include <gtk/gtk.h>

#include <mutex>

#include "platform/last_error.h"

namespace platform::window_internal {

bool EnsureGtk() {
    static std::mutex lock;
    static bool tried = false;
    static bool ready = false;
    const std::lock_guard guard(lock);
    // One attempt per process: the display a process is given does not change, and GTK may be
    // set up only once.
    if (!tried) {
        tried = true;
        // The portable code parses and formats numbers in the C locale.
        gtk_disable_setlocale();
        ready = gtk_init_check(nullptr, nullptr);
    }
    if (!ready)
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return ready;
}

}  // namespace platform::window_internal
