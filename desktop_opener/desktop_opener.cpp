/*
 * Registers a window class, waits for the start delay given on the command line, then shows a 1x1
 * popup window carrying the product's two icons. A message loop runs until that window closes. The
 * window procedure drives the timing: creation starts a one-second timer, the timer destroys the
 * window, and destruction posts the quit message that ends the loop in QuorrelMain.
 */
#include "desktop_opener/desktop_opener.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <thread>

#include "platform/c_numbers.h"
#include "platform/window.h"
#include "platform/window_controls.h"

namespace quorrel {

// The window icons of the product, rendered at build time.
extern const std::uint8_t kIcon107[];
extern const std::size_t kIcon107Size;
extern const std::uint8_t kIcon108[];
extern const std::size_t kIcon108Size;

namespace {

using namespace platform;

constexpr char kClassName[] = "QRL";
constexpr int IDI_LARGE_ICON = 107;
constexpr int IDI_SMALL_ICON = 108;
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT kShowMs = 1000;

LRESULT WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            // The timer starts from window creation, so the second counts from CreateWindowEx
            // rather than from ShowWindow.
            SetTimer(hwnd, kShowTimer, kShowMs);
            return 0;
        case WM_TIMER:
            // kShowTimer is the only timer, so any WM_TIMER ends the window, which then leads to
            // WM_DESTROY.
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            // Quitting with 0 makes GetMessage return 0, and QuorrelMain then answers this 0 as
            // the exit code.
            PostQuitMessage(0);
            return 0;
        case WM_PAINT: {
            // Nothing is drawn; the paint only validates the window.
            PAINTSTRUCT paint;
            if (BeginPaint(hwnd, &paint) != nullptr)
                EndPaint(hwnd, &paint);
            return 0;
        }
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace

// Only the first character is checked for '-' or '/', and the rest goes to Wtoi. So "-5" gives 5
// and "/x" gives 0, while a leading blank, as in " -5", gives 0 without reading the number.
long ParseDelay(std::string_view commandLine) {
    if (commandLine.empty() || (commandLine.front() != '-' && commandLine.front() != '/'))
        return 0;
    return platform::Wtoi(commandLine.substr(1));
}

int QuorrelMain(std::string_view commandLine) {
    WNDCLASS cls;
    cls.style = CS_HREDRAW | CS_VREDRAW;
    cls.lpfnWndProc = WndProc;
    cls.largeIcon = IDI_LARGE_ICON;
    cls.smallIcon = IDI_SMALL_ICON;
    cls.lpszClassName = kClassName;
    RegisterClass(cls);

    // A negative number would be a wait of some fifty days on Windows; it is no wait here.
    const long delay = ParseDelay(commandLine);
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::seconds(delay));

    // The window is a frameless WS_POPUP at 0,0 with a width and height of 1.
    const HWND hwnd = CreateWindowEx(0, kClassName, "", WS_POPUP, 0, 0, 1, 1, {}, nullptr);
    if (!hwnd)
        return 0;
    const std::span<const std::uint8_t> icons[] = {{kIcon107, kIcon107Size},
                                                   {kIcon108, kIcon108Size}};
    SetWindowIcons(hwnd, icons);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);

    MSG msg;
    int got;
    while ((got = GetMessage(&msg)) > 0) {
        TranslateMessage(msg);
        DispatchMessage(msg);
    }
    // GetMessage returns -1 on an error, which ends the loop and answers 0. A return of 0 means
    // WM_QUIT, whose wParam carries the code given to PostQuitMessage.
    return got == 0 ? static_cast<int>(msg.wParam) : 0;
}

}  // namespace quorrel
