// Window classes and window objects: creation, destruction, properties and direct sends.
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "platform/last_error.h"
#include "platform/linux/window/window_state.h"
#include "platform/message_payloads.h"

namespace platform {
namespace {
using window_internal::FindLocal;
using window_internal::State;
using window_internal::Window;

// A registered class together with the number of live windows made from it; UnregisterClass
// refuses while that number is above 0.
struct ClassEntry {
    WNDCLASS cls;
    // Raised under the lock by CreateWindowEx before WM_CREATE and lowered by ReleaseClass when
    // the record is erased, so a creation that fails still leaves it balanced.
    int windows = 0;
};

// Class names compare without regard to case, as Windows compares them.
struct CaseInsensitiveLess {
    // "Button" and "BUTTON" are the same key, so registering the second after the first fails with
    // ERROR_CLASS_ALREADY_EXISTS.
    bool operator()(const std::string& a, const std::string& b) const {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

// Classes belong to the process; windows of any thread are made from them.
struct ClassTable {
    // Guards the map and every entry's window count, which windows of any thread change.
    std::mutex lock;
    std::map<std::string, ClassEntry, CaseInsensitiveLess> classes;
};

ClassTable& Classes() {
    static ClassTable table;
    return table;
}

// One atomic counter for the process, so windows made on different threads draw different ids; id
// 0 is never handed out.
std::atomic<std::uint32_t> gNextWindowId{1};

// A name that is not found is ignored.
void ReleaseClass(const std::string& className) {
    ClassTable& table = Classes();
    const std::lock_guard guard(table.lock);
    const auto it = table.classes.find(className);
    if (it != table.classes.end())
        --it->second.windows;
}

// Calls the procedure directly on the caller's thread. A remote handle, or one that is not a live
// window of this thread, gives 0, with FindLocal's error set.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return 0;
    // The record may go while the procedure runs; only the handle is passed on.
    const WNDPROC proc = window->proc;
    return proc(hwnd, message, wParam, lParam);
}

// Text and class of a window of this thread, or of another process's window by its endpoint.
std::optional<window_internal::EndpointInfo> Names(HWND hwnd) {
    // Another process's names come only from its endpoint; no endpoint means the handle is
    // invalid.
    if (window_internal::IsRemote(hwnd)) {
        auto info = window_internal::ReadEndpointInfo(hwnd);
        if (!info)
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return info;
    }
    const Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return std::nullopt;
    return window_internal::EndpointInfo{window->title, window->className};
}

}  // namespace

// The class is copied into the table with a window count of 0.
bool RegisterClass(const WNDCLASS& cls) {
    if (cls.lpfnWndProc == nullptr || cls.lpszClassName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ClassTable& table = Classes();
    const std::lock_guard guard(table.lock);
    // Fails when a name that is equal apart from case is already registered; the existing entry is
    // kept.
    if (!table.classes.emplace(cls.lpszClassName, ClassEntry{cls}).second) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return false;
    }
    return true;
}

bool UnregisterClass(std::string_view className) {
    ClassTable& table = Classes();
    const std::lock_guard guard(table.lock);
    const auto it = table.classes.find(std::string(className));
    if (it == table.classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return false;
    }
    // A class is kept while any window of any thread still uses it.
    if (it->second.windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return false;
    }
    table.classes.erase(it);
    return true;
}

HWND CreateWindowEx(std::uint32_t exStyle, std::string_view className, std::string_view title,
                    std::uint32_t style, int x, int y, int width, int height, HWND owner,
                    void* createParam) {
    // Windows made without a control id get 0.
    return CreateWindowEx(exStyle, className, title, style, x, y, width, height, owner, 0,
                          createParam);
}

HWND CreateWindowEx(std::uint32_t exStyle, std::string_view className, std::string_view title,
                    std::uint32_t style, int x, int y, int width, int height, HWND owner,
                    int controlId, void* createParam) {
    // Done first so that STATIC, BUTTON and COMBOBOX resolve in the lookup below.
    window_internal::RegisterControlClasses();
    // A null owner makes a top-level window; any other owner must be a live window of this thread.
    if (owner && FindLocal(owner) == nullptr)
        return {};
    Window window;
    {
        ClassTable& table = Classes();
        const std::lock_guard guard(table.lock);
        const auto it = table.classes.find(std::string(className));
        if (it == table.classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return {};
        }
        ++it->second.windows;
        // The registered spelling is stored, so a window created as "MYCLASS" from a class
        // registered as "MyClass" reports "MyClass".
        window.className = it->second.cls.lpszClassName;
        window.proc = it->second.cls.lpfnWndProc;
    }
    window.title = std::string(title);
    window.style = style;
    window.exStyle = exStyle;
    window.owner = owner;
    window.visible = (style & WS_VISIBLE) != 0;
    // The position and size become edges: x 10, y 20, width 300, height 200 give {10, 20, 310,
    // 220}.
    window.rect = RECT{x, y, x + width, y + height};
    // Only child windows take the owner as parent and keep the control id; other windows ignore
    // controlId.
    if ((style & WS_CHILD) != 0) {
        window.parent = owner;
        window.controlId = controlId;
    }
    const HWND hwnd = window_internal::LocalHandle(gNextWindowId.fetch_add(1));
    CREATESTRUCT cs;
    cs.lpCreateParams = createParam;
    cs.hwndParent = owner;
    cs.cx = width;
    cs.cy = height;
    cs.x = x;
    cs.y = y;
    cs.style = style;
    cs.lpszName = window.title;
    cs.lpszClass = window.className;
    cs.dwExStyle = exStyle;
    // Taken before the record is moved into the map.
    const WNDPROC proc = window.proc;
    // The record is in the map before WM_CREATE, so the procedure can already use the handle with
    // SetWindowLongPtr, SendMessage and the like.
    State().windows.emplace(hwnd.id, std::move(window));

    // Cleared so that an error left by earlier calls is not mistaken for the procedure's reason.
    SetLastError(ERROR_SUCCESS);
    // A result of -1 from WM_CREATE aborts creation: the window is destroyed, so WM_DESTROY and
    // WM_NCDESTROY still reach the procedure, and a null handle is returned.
    if (proc(hwnd, WM_CREATE, 0, CreateStructParam(cs)) == -1) {
        // The procedure's reason, when it gave one, is what the caller sees.
        const ErrorCode reason = GetLastError();
        DestroyWindow(hwnd);
        SetLastError(reason != ERROR_SUCCESS ? reason : ERROR_CANCELLED);
        return {};
    }
    Window* created = FindLocal(hwnd);
    // The procedure may have destroyed the window during WM_CREATE; the caller then gets a null
    // handle.
    if (created == nullptr || created->destroying)
        return {};
    // Only titled top-level windows get an endpoint, and only after WM_CREATE has succeeded.
    if ((style & WS_CHILD) == 0 && !title.empty())
        created->endpoint = window_internal::Endpoint::Bind(hwnd.id, title, created->className);
    return hwnd;
}

bool DestroyWindow(HWND hwnd) {
    Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return false;
    // A nested call, such as one made from the window's own WM_DESTROY handler, returns at once
    // without sending anything again.
    if (window->destroying)
        return true;
    window->destroying = true;
    window->visible = false;
    // Other processes can no longer reach it, and nothing more is delivered to it.
    window->endpoint.reset();
    window_internal::ForgetSessionNotification(hwnd);
    window_internal::ForgetQueued(hwnd);

    // Owned windows go first, as on Windows.
    std::vector<HWND> owned;
    // The handles are collected first, because each recursive DestroyWindow erases its entry from
    // the map that is being walked.
    for (const auto& [id, other] : State().windows)
        if (other.owner == hwnd && !other.destroying)
            owned.push_back({hwnd.pid, id});
    for (const HWND child : owned)
        DestroyWindow(child);

    // The record is still in the map here, so Send reaches the procedure for both messages.
    Send(hwnd, WM_DESTROY, 0, 0);
    Send(hwnd, WM_NCDESTROY, 0, 0);
    // What the procedure posted or armed for itself while going is dropped too.
    window_internal::ForgetQueued(hwnd);
    // The record can only be gone through this call, and nested calls return early while
    // destroying is set.
    const auto it = State().windows.find(hwnd.id);
    window_internal::ReleaseSurface(it->second);
    const std::string className = it->second.className;
    State().windows.erase(it);
    // The class count is lowered only after the record has been erased.
    ReleaseClass(className);
    return true;
}

// Unlike FindLocal, this sets no error and counts a window that is being destroyed as a window; a
// remote window counts while its endpoint info can be read.
bool IsWindow(HWND hwnd) {
    if (!hwnd)
        return false;
    if (window_internal::IsRemote(hwnd))
        return window_internal::ReadEndpointInfo(hwnd).has_value();
    return State().windows.count(hwnd.id) != 0;
}

// Any command other than SW_HIDE shows the window. The result is the earlier visibility, not
// success. Only top-level windows get a surface made here.
bool ShowWindow(HWND hwnd, int cmdShow) {
    Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return false;
    const bool wasVisible = window->visible;
    window->visible = cmdShow != SW_HIDE;
    if (window->visible && !window->parent)
        window_internal::EnsureSurface(hwnd);
    window_internal::SyncVisibility(hwnd);
    return wasVisible;
}

// Only the handle is checked; nothing is painted.
bool UpdateWindow(HWND hwnd) {
    return FindLocal(hwnd) != nullptr;
}

// A failure gives an empty string, the same as an empty name; the last error tells them apart.
std::string GetClassName(HWND hwnd) {
    const auto names = Names(hwnd);
    return names ? names->className : std::string();
}

std::string GetWindowText(HWND hwnd) {
    const auto names = Names(hwnd);
    return names ? names->title : std::string();
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
    Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return 0;
    // Only GWLP_USERDATA can be set; the styles can be read but not changed.
    if (index != GWLP_USERDATA) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    // A previous value of 0 is told from a failure by the last error, as on Windows.
    SetLastError(ERROR_SUCCESS);
    return std::exchange(window->userData, value);
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
    const Window* window = FindLocal(hwnd);
    if (window == nullptr)
        return 0;
    if (index == GWL_EXSTYLE)
        return window->exStyle;
    if (index == GWL_STYLE)
        return window->style;
    if (index != GWLP_USERDATA) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return window->userData;
}

// WM_CLOSE destroys the window, WM_QUERYENDSESSION answers 1, and every other message answers 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_QUERYENDSESSION:
            return 1;  // the session may end
        default:
            return 0;
    }
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(hwnd, message, wParam, lParam);
}

// The search goes through endpoints, so only windows that have one (titled top-level windows) can
// be found.
std::vector<HWND> FindWindows(std::string_view className, std::string_view title) {
    return window_internal::FindEndpoints(className, title);
}

HWND FindWindow(std::string_view className, std::string_view title) {
    const std::vector<HWND> found = FindWindows(className, title);
    // The first match, or a null handle when nothing matches.
    return found.empty() ? HWND{} : found.front();
}

}  // namespace platform
