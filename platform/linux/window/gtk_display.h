#pragma once
// GTK for what the window layer shows on screen.

namespace platform::window_internal {

// Initializes GTK once for the process; false (last error set) when there is no display to
// show anything on. The C library's locale is left as the program set it.
bool EnsureGtk();

}  // namespace platform::window_internal
