#pragma once
// The client's hidden main window: its procedure drives the run cycle with posted private
// messages and two timers, reacts to console connect and disconnect, and ends the program.
#include <cstdint>

#include "client/context/app_context.h"
#include "contract/client_windows.h"
#include "platform/window.h"

namespace tavrin {

using orvanta::kMainWindowClass;
using orvanta::kMainWindowTitle;

platform::LRESULT MainWndProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam);

// The procedure the notice window class is registered with, the first time a notice is shown.
void SetNoticeWindowProc(platform::WNDPROC proc);

// Arms timer 3 until the stored reopen time, or deletes a reopen time that is due or shortened;
// answers whether the timer was armed.
bool ReopenCheck(APP_CONTEXT& ctx);

// A delay from 60000 up to 600000 ms from the system's random generator; -1 when neither it nor
// the fallback clock can be read.
std::int32_t RandomDelayMs();

// The retry period for the count of failed time-stamp requests (the count stops at 40).
std::uint32_t RetryPeriodMs(std::uint32_t& timeStampRetries);

// Runs the message loop until WM_QUIT or a retrieval error; answers the WM_QUIT code.
int RunMessageLoop(APP_CONTEXT& ctx);

}  // namespace tavrin
