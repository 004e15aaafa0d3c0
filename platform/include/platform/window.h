#pragma once
// Windows, messages and timers in the Windows manner: window objects with a window procedure and
// user data, a per-thread message queue, Post/Send, timers, WM_QUIT, session-change
// notifications and windows of other processes found by title and class. The queue runs on
// GLib's main loop, or on virtual time when a VirtualTimeLoop is installed on the thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using UINT = std::uint32_t;
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;
using LRESULT = std::int64_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;

// A window handle: the owning process and a number unique within it. A null handle is {}.
struct HWND {
    std::uint32_t pid = 0;
    std::uint32_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(const HWND&, const HWND&) = default;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// The standard message numbers the system uses, with their Windows values.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_KEYLAST = 0x0109;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// WM_WTSSESSION_CHANGE codes (wParam); lParam is the session id.
inline constexpr WPARAM WTS_CONSOLE_CONNECT = 0x1;
inline constexpr WPARAM WTS_CONSOLE_DISCONNECT = 0x2;
inline constexpr std::uint32_t NOTIFY_FOR_THIS_SESSION = 0;

// Window styles the callers pass; on Linux they are kept and reported, nothing more.
inline constexpr std::uint32_t WS_POPUP = 0x80000000u;
inline constexpr std::uint32_t WS_CHILD = 0x40000000u;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000u;
inline constexpr std::uint32_t CS_VREDRAW = 0x0001;
inline constexpr std::uint32_t CS_HREDRAW = 0x0002;
inline constexpr std::uint32_t CS_NOCLOSE = 0x0200;
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
inline constexpr int GWLP_USERDATA = -21;

// Message box types and answers.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;

struct MSG {
    HWND hwnd;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// What WM_CREATE carries in lParam (as a pointer).
struct CREATESTRUCT {
    void* lpCreateParams = nullptr;
    HWND hwndParent;
    int cy = 0, cx = 0, y = 0, x = 0;
    std::uint32_t style = 0;
    std::string lpszName;
    std::string lpszClass;
    std::uint32_t dwExStyle = 0;
};

struct WNDCLASS {
    std::uint32_t style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int largeIcon = 0;  // icon resource ids; 0 for none
    int smallIcon = 0;
    std::string lpszClassName;
};

// Registers a class for this process; fails with ERROR_CLASS_ALREADY_EXISTS for a known name.
bool RegisterClass(const WNDCLASS& cls);
bool UnregisterClass(std::string_view className);

// Creates a window of a registered class on the calling thread and sends it WM_CREATE; a
// WM_CREATE answer of -1 destroys it again and fails. A window belongs to the thread that made
// it, which runs GLib's default main context (GetMessage does). A window that is not a child and
// has a title can be found and posted to by other processes of the same user and session.
[[nodiscard]] HWND CreateWindowEx(std::uint32_t exStyle, std::string_view className,
                                  std::string_view title, std::uint32_t style, int x, int y,
                                  int width, int height, HWND owner, void* createParam);
// Destroys the windows it owns, sends WM_DESTROY and WM_NCDESTROY, then the handle is invalid;
// the window's queued messages and timers go with it.
bool DestroyWindow(HWND hwnd);
[[nodiscard]] bool IsWindow(HWND hwnd);
bool ShowWindow(HWND hwnd, int cmdShow);
bool UpdateWindow(HWND hwnd);
[[nodiscard]] std::string GetClassName(HWND hwnd);
[[nodiscard]] std::string GetWindowText(HWND hwnd);

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
[[nodiscard]] LONG_PTR GetWindowLongPtr(HWND hwnd, int index);

// WM_CLOSE destroys the window; everything else answers 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message for a window of this process, or, for another process's window, sends it as
// a datagram to that window's endpoint (private messages, WM_APP and above, only).
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure of a window of this thread at once.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// GetMessage answers WM_QUIT once no posted message is left.
void PostQuitMessage(int exitCode);

// Arms (or re-arms) timer id of a window; WM_TIMER is delivered when nothing else is queued.
// Periods up to 0xFFFFFFFF ms. Answers id, or 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
bool KillTimer(HWND hwnd, UINT_PTR id);

// 1 for a message, 0 for WM_QUIT (its code in wParam), -1 on a retrieval error.
[[nodiscard]] int GetMessage(MSG* msg);
void TranslateMessage(const MSG& msg);
LRESULT DispatchMessage(const MSG& msg);

// Delivers WM_WTSSESSION_CHANGE to the window when this process's own session becomes active
// (WTS_CONSOLE_CONNECT) or inactive (WTS_CONSOLE_DISCONNECT).
[[nodiscard]] bool WTSRegisterSessionNotification(HWND hwnd, std::uint32_t flags);
bool WTSUnRegisterSessionNotification(HWND hwnd);

// Windows of this user's session (this process included) whose class and title are exactly
// these; endpoints of processes that have ended are skipped and removed.
[[nodiscard]] std::vector<HWND> FindWindows(std::string_view className, std::string_view title);
[[nodiscard]] HWND FindWindow(std::string_view className, std::string_view title);

// A modal message box; answers the button pressed (IDOK), or 0 when no box could be shown.
int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type);

// Wall-clock time in seconds since 1970: the real clock, or the virtual one while a
// VirtualTimeLoop is installed on this thread.
[[nodiscard]] std::int64_t CurrentUnixTime();

// Runs the calling thread's queue on virtual time while it lives: when nothing is queued and
// nothing else is ready, the clock jumps to the next timer instead of waiting for it.
class VirtualTimeLoop {
  public:
    struct Timer {
        HWND hwnd;
        UINT_PTR id = 0;
        UINT periodMs = 0;
        std::int64_t dueMs = 0;  // on the virtual clock
    };
    // Called when the loop is about to jump to the next timer (or has none); answering false
    // makes GetMessage fail (-1), so a test can stop a program that would otherwise wait.
    using IdleHook = std::function<bool(const VirtualTimeLoop&)>;

    explicit VirtualTimeLoop(std::int64_t startUnixTime);
    ~VirtualTimeLoop();
    VirtualTimeLoop(const VirtualTimeLoop&) = delete;
    VirtualTimeLoop& operator=(const VirtualTimeLoop&) = delete;

    std::int64_t NowMs() const;  // milliseconds since the loop started
    std::vector<Timer> Timers() const;
    void SetIdleHook(IdleHook hook);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// ORVANTA_VIRTUAL_TIME=1 in the environment: the program runs its queue on virtual time (tests
// and the demo use it to live through waits of minutes in moments). Installs the loop for the
// calling thread when set; answers whether it did.
bool InstallVirtualTimeFromEnvironment();

}  // namespace platform
