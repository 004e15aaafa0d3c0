#pragma once
// What a window shows on screen, in the Windows manner: child windows with control ids (the
// predefined STATIC, BUTTON and COMBOBOX classes), geometry, text, enabled and visible state,
// the topmost band, fonts, bitmaps, pens for painting, cursors, the warning beep, the screen's
// size and logical resolution, and the end of the session. A window gets its on-screen form
// (GTK) when it first needs one: a child is created in it, or it is moved or shown.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/window.h"

namespace platform {

struct RECT {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const RECT&, const RECT&) = default;
};
struct POINT {
    int x = 0, y = 0;
};

// GDI objects: fonts, bitmaps, pens and cursors; 0 is none.
using HGDIOBJ = std::uintptr_t;
using HFONT = HGDIOBJ;
using HBITMAP = HGDIOBJ;
using HPEN = HGDIOBJ;
using HCURSOR = HGDIOBJ;
using COLORREF = std::uint32_t;
constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>(r & 0xFF) | (static_cast<COLORREF>(g & 0xFF) << 8) |
           (static_cast<COLORREF>(b & 0xFF) << 16);
}

// A drawing surface: the paint context of WM_PAINT, or the screen's.
struct DeviceContext;
using HDC = DeviceContext*;
struct PAINTSTRUCT {
    HDC hdc = nullptr;
    RECT rcPaint;
};

inline constexpr char WC_STATIC[] = "STATIC";
inline constexpr char WC_BUTTON[] = "BUTTON";
inline constexpr char WC_COMBOBOX[] = "COMBOBOX";

inline constexpr std::uint32_t WS_TABSTOP = 0x00010000u;
inline constexpr std::uint32_t WS_VSCROLL = 0x00200000u;
inline constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008u;
inline constexpr std::uint32_t SS_CENTER = 0x0001u;
inline constexpr std::uint32_t SS_BITMAP = 0x000Eu;
inline constexpr std::uint32_t SS_CENTERIMAGE = 0x0200u;
inline constexpr std::uint32_t CBS_DROPDOWNLIST = 0x0003u;

inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;  // lParam: std::string* that receives the text
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr WPARAM IMAGE_BITMAP = 0;
inline constexpr WPARAM BN_CLICKED = 0;
inline constexpr LPARAM HTCLIENT = 1;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_STYLE = -16;

inline const HWND HWND_TOP{0, 0};
inline const HWND HWND_TOPMOST{0, 0xFFFFFFFFu};
inline const HWND HWND_NOTOPMOST{0, 0xFFFFFFFEu};
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int PS_SOLID = 0;
inline constexpr int FW_NORMAL = 400;

inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_F5 = 0x74;

enum class StockCursor { Arrow, Wait };

// A child window (WS_CHILD) of parent with a control id; the predefined classes become GTK
// widgets placed by pixel in the parent. WM_COMMAND (id in the low word, the notification in
// the high word, the control in lParam as its id) is posted to the parent when a button is
// pressed or a combo box's selection changes.
[[nodiscard]] HWND CreateWindowEx(std::uint32_t exStyle, std::string_view className,
                                  std::string_view title, std::uint32_t style, int x, int y,
                                  int width, int height, HWND parent, int controlId,
                                  void* createParam);
[[nodiscard]] int GetDlgCtrlID(HWND hwnd);
[[nodiscard]] HWND GetParent(HWND hwnd);

// Geometry: a top-level window's rectangle is on the screen, a child's in its parent's client
// area. GetWindowRect answers screen coordinates, read back from GTK once it has laid the
// widget out.
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint);
[[nodiscard]] bool GetWindowRect(HWND hwnd, RECT* rect);
[[nodiscard]] bool GetClientRect(HWND hwnd, RECT* rect);
[[nodiscard]] bool ScreenToClient(HWND hwnd, POINT* point);
// Z order of a top-level window: HWND_TOPMOST keeps it above others, HWND_NOTOPMOST and
// HWND_TOP put it in the normal band (at its top).
bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags);
bool InvalidateRect(HWND hwnd);
bool SetWindowText(HWND hwnd, std::string_view text);
// The width a control needs to show all of its text (a list: its longest entry) in its font;
// 0 when unknown.
[[nodiscard]] int GetIdealWidth(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);
[[nodiscard]] bool IsWindowEnabled(HWND hwnd);
[[nodiscard]] bool IsWindowVisible(HWND hwnd);

// The screen: its size in pixels and its logical resolution (Xft.dpi; 96 when unknown).
[[nodiscard]] int GetSystemMetrics(int index);
[[nodiscard]] HDC GetDC(HWND hwnd);  // nullptr hwnd: the screen
int ReleaseDC(HWND hwnd, HDC hdc);
[[nodiscard]] int GetDeviceCaps(HDC hdc, int index);

// Painting, only within WM_PAINT, which the layer sends when GTK draws the window.
[[nodiscard]] HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
bool EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
[[nodiscard]] HPEN CreatePen(int style, int width, COLORREF color);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
bool MoveToEx(HDC hdc, int x, int y, POINT* previous);
bool LineTo(HDC hdc, int x, int y);
bool DeleteObject(HGDIOBJ object);
// The GDI objects this process holds, as GetGuiResources counts them; tests find leaks by it.
[[nodiscard]] std::size_t GetGdiObjectCount();

// A GDI object with one owner: deleted when the owner goes, handed on by moving. An object
// given to a control (a static's bitmap, a font) must outlive the control.
class UniqueGdiObject {
  public:
    UniqueGdiObject() = default;
    explicit UniqueGdiObject(HGDIOBJ object) : object_(object) {}
    ~UniqueGdiObject() { reset(); }
    UniqueGdiObject(UniqueGdiObject&& other) noexcept : object_(other.release()) {}
    UniqueGdiObject& operator=(UniqueGdiObject&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueGdiObject(const UniqueGdiObject&) = delete;
    UniqueGdiObject& operator=(const UniqueGdiObject&) = delete;

    HGDIOBJ get() const { return object_; }
    explicit operator bool() const { return object_ != 0; }
    HGDIOBJ release() { return std::exchange(object_, 0); }
    // Deletes the object held, if any, and takes object in its place.
    void reset(HGDIOBJ object = 0) {
        if (const HGDIOBJ old = std::exchange(object_, object); old != 0)
            DeleteObject(old);
    }

  private:
    HGDIOBJ object_ = 0;
};

// A font whose character height is -height pixels (a positive height is taken the same way),
// of the given weight and family list ("Noto Sans, Noto Sans CJK JP").
[[nodiscard]] HFONT CreateFont(int height, int weight, std::string_view faces);
// A bitmap from PNG bytes; its size in pixels.
[[nodiscard]] HBITMAP LoadBitmapFromPng(std::span<const std::uint8_t> png);
[[nodiscard]] bool GetBitmapSize(HBITMAP bitmap, int* width, int* height);
// Window icons from PNG bytes (several sizes of one picture).
bool SetWindowIcons(HWND hwnd, std::span<const std::span<const std::uint8_t>> pngs);

// Cursors. WM_SETCURSOR (wParam the window, lParam HTCLIENT) is sent when the pointer moves in a
// top-level window; an answer of 0 leaves the arrow.
[[nodiscard]] HCURSOR LoadCursor(StockCursor cursor);
HCURSOR SetCursor(HCURSOR cursor);

// The sound of a message box of that type.
bool MessageBeep(UINT type);
// Whether a key is held down now: the high bit of the answer, as GetKeyState reports it.
[[nodiscard]] std::int16_t GetKeyState(int virtualKey);
// The Windows virtual key of a GDK key value (0 for none).
[[nodiscard]] UINT VirtualKeyFromKeyval(unsigned keyval);

// The session's end reaches this thread's top-level windows as WM_ENDSESSION (wParam TRUE)
// followed by WM_QUIT: SIGTERM or SIGHUP to the process, or the session leaving the session
// table. A session no longer in the table when the watch begins has ended already: the same
// follows at once. Answers whether the watch is in place.
bool WatchSessionEnd();

}  // namespace platform
