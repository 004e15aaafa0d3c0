// The real TKUpdObs against windows of this test in the same session: the argument texts it
// refuses, a quit with no client, a window of another class, and a client that stays.
#include <gtest/gtest.h>

#include "contract/client_windows.h"
#include "platform/window.h"
#include "tests/support/test_env.h"

namespace orvanta::test {
namespace {

platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                       platform::LPARAM lParam) {
    return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

class ObserverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.Set("XDG_SESSION_ID", "12");
        env_.Set("XDG_RUNTIME_DIR", (env_.root() / "runtime").string());
        env_.Set("DISPLAY", std::nullopt);
        env_.Set("WAYLAND_DISPLAY", std::nullopt);
        // Its pauses between looks pass at once.
        env_.Set("ORVANTA_VIRTUAL_TIME", "1");
    }
    void TearDown() override {
        for (const auto hwnd : windows_)
            platform::DestroyWindow(hwnd);
        for (const auto& cls : classes_)
            platform::UnregisterClass(cls);
    }
    void Window(const std::string& cls, const std::string& title) {
        platform::WNDCLASS wc;
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = cls;
        if (platform::RegisterClass(wc))
            classes_.push_back(cls);
        const auto hwnd = platform::CreateWindowEx(0, cls, title, 0, 0, 0, 1, 1, {}, nullptr);
        ASSERT_TRUE(hwnd);
        windows_.push_back(hwnd);
    }
    static RunResult Observer(const std::vector<std::string>& args) {
        std::vector<std::string> argv{BuiltProgram("observer/TKUpdObs").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return orvanta::test::Run(argv);
    }
    TestEnv env_;
    std::vector<platform::HWND> windows_;
    std::vector<std::string> classes_;
};

TEST_F(ObserverTest, RefusedArgumentTextsEndWithZeroWithoutWaitingForTheClient) {
    const std::vector<std::vector<std::string>> refused = {
        {}, {"-QUIT-TAVRIN"}, {"-quit-tavrin "}, {"-quit-tavrin", "-inform-reg-updated"}, {"x"}};
    // A client that would keep a quit waiting: none of these wait for it.
    Window(kMainWindowClass, kMainWindowTitle);
    for (const auto& args : refused) {
        SCOPED_TRACE(args.empty() ? "(none)" : args.front());
        EXPECT_EQ(Observer(args).exitCode, 0);
    }
}

TEST_F(ObserverTest, QuitWithNoClientOrOnlyAnotherClassEndsAtOnceWithZero) {
    EXPECT_EQ(Observer({"-quit-tavrin"}).exitCode, 0);
    Window("OTHER", kMainWindowTitle);
    Window(kMainWindowClass, "Another title");
    EXPECT_EQ(Observer({"-quit-tavrin"}).exitCode, 0);
    EXPECT_EQ(Observer({"-inform-reg-updated"}).exitCode, 0);
}

TEST_F(ObserverTest, ClientThatStaysEndsTheQuitWithMinusOneAfterItsLooks) {
    Window(kMainWindowClass, kMainWindowTitle);
    EXPECT_EQ(Observer({"-quit-tavrin"}).exitCode, 255);  // -1
    EXPECT_EQ(Observer({"-inform-reg-updated"}).exitCode, 0);
}

}  // namespace
}  // namespace orvanta::test
