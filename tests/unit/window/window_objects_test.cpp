/*
 * Tests the platform window layer with the recording class of WindowTest. They cover class names
 * compared without case, the creation arguments reaching WM_CREATE, refused creation, destruction
 * order with owned windows, send versus dispatch, and per-window user data and visibility. Each
 * fixture test starts with the class registered and one hidden window whose creation messages are
 * already cleared. TearDown destroys that window and expects the class to unregister.
 */
#include <gtest/gtest.h>

#include "tests/unit/window/recorder.h"

namespace orvanta::test {
namespace {

using namespace platform;

using ClassTest = WindowTest;

TEST_F(ClassTest, NamesAreUniqueWithoutRegardToCaseAndStayWhileWindowsUseThem) {
    WNDCLASS again;
    again.lpfnWndProc = DefWindowProc;
    // The name differs from kClass only in case, so registering it must fail.
    again.lpszClassName = "recordingWINDOW";
    EXPECT_FALSE(RegisterClass(again));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    // Pins the error to its numeric value as well as its name.
    EXPECT_EQ(GetLastError(), 1410u);

    // Made by another spelling, the window reports the registered one.
    const HWND other = CreateWindowEx(0, "RECORDINGwindow", "", 0, 0, 0, 1, 1, {}, nullptr);
    ASSERT_TRUE(other);
    // The window reports the spelling the class was registered with, not the spelling passed to
    // CreateWindowEx.
    EXPECT_EQ(GetClassName(other), kClass);
    // Unregistering fails while any window of the class exists; hwnd_ from SetUp is one too.
    EXPECT_FALSE(UnregisterClass(kClass));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    DestroyWindow(other);

    // Creating from or unregistering a name never registered gives two different errors.
    EXPECT_FALSE(CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 1, 1, {}, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    EXPECT_FALSE(UnregisterClass("NoSuchClass"));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

// WM_CREATE's record, checked while the procedure has it.
LRESULT CheckCreateStruct(HWND, UINT message, WPARAM, LPARAM lParam) {
    // Only WM_CREATE is checked; every other message answers 0 without going to the default
    // procedure.
    if (message != WM_CREATE)
        return 0;
    // For WM_CREATE, lParam carries a pointer to the creation record.
    const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
    const bool ok = cs->lpszName == "Notice" && cs->lpszClass == "CheckCreate" &&
                    cs->style == WS_POPUP && cs->dwExStyle == WS_EX_APPWINDOW && cs->x == 5 &&
                    cs->y == 6 && cs->cx == 7 && cs->cy == 8 &&
                    *static_cast<int*>(cs->lpCreateParams) == 42;
    // Answering -1 refuses the window, so ASSERT_TRUE(hwnd) in the test fails if any single field
    // differs.
    return ok ? 0 : -1;
}

TEST(WindowCreation, CreateStructCarriesTheArguments) {
    TestEnv env;
    WNDCLASS cls;
    cls.lpfnWndProc = CheckCreateStruct;
    cls.lpszClassName = "CheckCreate";
    ASSERT_TRUE(RegisterClass(cls));
    // param lives on the stack and is read only during WM_CREATE, inside CreateWindowEx.
    int param = 42;
    const HWND hwnd =
        CreateWindowEx(WS_EX_APPWINDOW, "CheckCreate", "Notice", WS_POPUP, 5, 6, 7, 8, {}, &param);
    ASSERT_TRUE(hwnd);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(GetWindowText(hwnd), "Notice");
    EXPECT_EQ(GetClassName(hwnd), "CheckCreate");
    DestroyWindow(hwnd);
    EXPECT_TRUE(UnregisterClass("CheckCreate"));
}

TEST_F(WindowTest, RefusedCreationDestroysTheWindowAndFails) {
    // RecordingProc now answers -1 to WM_CREATE, which refuses the window.
    CreateAnswer() = -1;
    const HWND hwnd = CreateWindowEx(0, kClass, "Refused", 0, 0, 0, 1, 1, {}, nullptr);
    EXPECT_FALSE(hwnd);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    // A refused window still gets exactly three messages: WM_CREATE, then WM_DESTROY and
    // WM_NCDESTROY with zero arguments.
    ASSERT_EQ(ReceivedMessages().size(), 3u);
    // The handle is known only from the recorded messages, since CreateWindowEx returned none.
    const HWND made = ReceivedMessages()[0].hwnd;
    EXPECT_EQ(ReceivedMessages()[0].message, WM_CREATE);
    EXPECT_EQ(ReceivedMessages()[1], (Received{made, WM_DESTROY, 0, 0}));
    EXPECT_EQ(ReceivedMessages()[2], (Received{made, WM_NCDESTROY, 0, 0}));
    EXPECT_FALSE(IsWindow(made));
    EXPECT_FALSE(PostMessage(made, WM_APP, 0, 0));
}

TEST_F(WindowTest, DestroyingSendsDestroyAndTakesOwnedWindowsFirst) {
    // hwnd_ is passed as the owner of this popup.
    const HWND owned = CreateWindowEx(0, kClass, "", WS_POPUP, 0, 0, 1, 1, hwnd_, nullptr);
    ASSERT_TRUE(owned);
    ReceivedMessages().clear();
    ASSERT_TRUE(DestroyWindow(hwnd_));
    // The owned window is fully destroyed, through WM_NCDESTROY, before its owner gets WM_DESTROY.
    EXPECT_EQ(ReceivedMessages(), (std::vector<Received>{{owned, WM_DESTROY, 0, 0},
                                                         {owned, WM_NCDESTROY, 0, 0},
                                                         {hwnd_, WM_DESTROY, 0, 0},
                                                         {hwnd_, WM_NCDESTROY, 0, 0}}));
    EXPECT_FALSE(IsWindow(owned));
    EXPECT_FALSE(IsWindow(hwnd_));
    // A second destroy fails, and SendMessage to the dead handle answers 0 without calling the
    // procedure, so the count stays at 4.
    EXPECT_FALSE(DestroyWindow(hwnd_));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessage(hwnd_, WM_APP, 0, 0), 0);
    EXPECT_EQ(ReceivedMessages().size(), 4u);
}

TEST_F(WindowTest, CloseThroughTheDefaultProcedureDestroys) {
    // RecordingProc hands WM_CLOSE to DefWindowProc, which destroys the window before SendMessage
    // returns.
    EXPECT_EQ(SendMessage(hwnd_, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(hwnd_));
    EXPECT_EQ(ReceivedMessages().back().message, WM_NCDESTROY);
}

TEST_F(WindowTest, SendCallsTheProcedureAtOnceAndDispatchSkipsThreadMessages) {
    // The procedure has run by the time SendMessage returns, with its arguments unchanged.
    EXPECT_EQ(SendMessage(hwnd_, WM_APP + 5, 1, 2), 0);
    EXPECT_EQ(ReceivedMessages(), (std::vector<Received>{{hwnd_, WM_APP + 5, 1, 2}}));
    // A message with no window is a thread message: dispatching it answers 0 and reaches no
    // procedure.
    EXPECT_EQ(DispatchMessage(MSG{{}, WM_APP, 0, 0}), 0);
    // TranslateMessage delivers nothing to the procedure by itself, so only the earlier sent
    // message is recorded.
    TranslateMessage(MSG{hwnd_, WM_KEYDOWN, 'A', 0});
    EXPECT_EQ(ReceivedMessages().size(), 1u);
}

TEST_F(WindowTest, UserDataAndVisibility) {
    EXPECT_EQ(GetWindowLongPtr(hwnd_, GWLP_USERDATA), 0);
    // SetWindowLongPtr answers the previous value, and 0 is also its failure answer, so success is
    // confirmed through the last error.
    EXPECT_EQ(SetWindowLongPtr(hwnd_, GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(SetWindowLongPtr(hwnd_, GWLP_USERDATA, -5), 1234);
    EXPECT_EQ(GetWindowLongPtr(hwnd_, GWLP_USERDATA), -5);
    // An index other than GWLP_USERDATA answers 0 and sets ERROR_INVALID_INDEX.
    EXPECT_EQ(GetWindowLongPtr(hwnd_, -4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

    // ShowWindow answers whether the window was visible before the call.
    EXPECT_FALSE(ShowWindow(hwnd_, SW_SHOWNORMAL));  // it was hidden
    EXPECT_TRUE(ShowWindow(hwnd_, SW_HIDE));
    EXPECT_FALSE(ShowWindow(hwnd_, SW_HIDE));
    EXPECT_TRUE(UpdateWindow(hwnd_));
    // A handle with the right process but an id never made is not a window.
    EXPECT_FALSE(UpdateWindow(HWND{hwnd_.pid, 999999}));
}

}  // namespace
}  // namespace orvanta::test
