// The notice window's GDI objects on a real display: none is left once the window has gone,
// whichever way it went, nor when making its controls fails half-way. The count is the
// process's, so this program runs no other window tests.
#include <gtest/gtest.h>

#include <string>

#include "client/window/notice_window.h"
#include "tests/integration/notice_window/notice_display.h"

namespace orvanta::test {
namespace {
using namespace platform;
using namespace tavrin;

enum class Ending { DoneButton, TerminateForUpdate, SessionDisconnect };

struct EndingCase {
    const char* name;
    Ending ending;
    int dpi;  // another step than the last window's makes the fonts anew
};

class NoticeGdi : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(display_.ready()); }

    // Opens a notice window, waits for its page and ends it; answers the GDI objects held
    // while it was open.
    std::size_t OpenAndEnd(Ending ending) {
        NoticeSetup setup;
        EXPECT_TRUE(setup.Open(CachedPage("gdi.html", "<p>Notice</p>").string()));
        EXPECT_TRUE(display_.RunUntil([&] { return !setup.ctx.bBusy; }));
        const std::size_t open = GetGdiObjectCount();
        switch (ending) {
            case Ending::DoneButton: {
                // The hidden close command, then Done, with the real pointer and keys.
                display_.RunUntil([] { return false; }, std::chrono::milliseconds(300));
                const RECT confirm = setup.Rect(IDC_CONFIRM);
                const std::string at = std::to_string((confirm.left + confirm.right) / 2) + " " +
                                       std::to_string((confirm.top + confirm.bottom) / 2);
                display_.Xdotool("mousemove " + at +
                                 " keydown ctrl keydown alt click 1 keyup alt keyup ctrl");
                EXPECT_TRUE(display_.RunUntil([&] { return setup.ctx.bCustomClose; }));
                display_.Xdotool("mousemove " + at + " click 1");
                break;
            }
            case Ending::TerminateForUpdate:
                SendMessage(setup.notice, WM_TAVRIN_TERMINATE_FOR_UPDATE, 0, 0);
                break;
            case Ending::SessionDisconnect:
                PostMessage(setup.notice, WM_TAVRIN_SESSION_DISCONNECT, 0, 0);
                break;
        }
        EXPECT_TRUE(display_.RunUntil([&] { return !IsWindow(setup.notice); }));
        return open;
    }

    NoticeDisplay display_;
};

TEST_F(NoticeGdi, NoObjectIsLeftAfterTheWindowCloses) {
    // The first window makes the fonts and the wait cursor, which live for the process.
    OpenAndEnd(Ending::TerminateForUpdate);
    const std::size_t baseline = GetGdiObjectCount();
    const EndingCase cases[] = {
        {"done button", Ending::DoneButton, kStartDpi},
        {"terminate for update, new step", Ending::TerminateForUpdate, 144},
        {"session disconnect", Ending::SessionDisconnect, kStartDpi},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoticeDisplay::SetDpi(c.dpi);
        // The logo is held while the window shows it.
        EXPECT_GT(OpenAndEnd(c.ending), baseline);
        EXPECT_EQ(GetGdiObjectCount(), baseline);
    }
}

// A window with no on-screen form of its own cannot hold the logo control: the controls fail
// after the logo is loaded.
TEST_F(NoticeGdi, FailingToMakeTheControlsLeavesNoObject) {
    WNDCLASS cls;
    cls.lpfnWndProc = DefWindowProc;
    cls.lpszClassName = "NoticeGdiHost";
    RegisterClass(cls);
    const HWND top = CreateWindowEx(0, "NoticeGdiHost", "", WS_POPUP, 0, 0, 10, 10, {}, nullptr);
    ASSERT_TRUE(top);
    const HWND inner =
        CreateWindowEx(0, "NoticeGdiHost", "", WS_CHILD, 0, 0, 10, 10, top, 0, nullptr);
    ASSERT_TRUE(inner);
    const std::size_t before = GetGdiObjectCount();
    APP_CONTEXT ctx;
    RECT browser;
    EXPECT_FALSE(CreateControls(inner, &ctx, &browser));
    EXPECT_TRUE(ctx.mapControls.empty());
    EXPECT_EQ(GetGdiObjectCount(), before);
    DestroyWindow(top);
}

}  // namespace
}  // namespace orvanta::test
