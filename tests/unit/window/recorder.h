#pragma once
// A window class whose procedure records every message it gets, for the window tests.
#include <gtest/gtest.h>

#include <vector>

#include "platform/last_error.h"
#include "platform/window.h"
#include "tests/support/test_env.h"

namespace orvanta::test {

struct Received {
    platform::HWND hwnd;
    platform::UINT message;
    platform::WPARAM wParam;
    platform::LPARAM lParam;
    friend bool operator==(const Received&, const Received&) = default;
};

inline std::vector<Received>& ReceivedMessages() {
    static std::vector<Received> received;
    return received;
}

// What WM_CREATE answers; -1 refuses the window.
inline platform::LRESULT& CreateAnswer() {
    static platform::LRESULT answer = 0;
    return answer;
}

inline platform::LRESULT RecordingProc(platform::HWND hwnd, platform::UINT message,
                                       platform::WPARAM wParam, platform::LPARAM lParam) {
    ReceivedMessages().push_back({hwnd, message, wParam, lParam});
    if (message == platform::WM_CREATE)
        return CreateAnswer();
    return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

// A fresh machine, the recording class registered and one untitled window made from it.
class WindowTest : public ::testing::Test {
  protected:
    static constexpr char kClass[] = "RecordingWindow";

    void SetUp() override {
        ReceivedMessages().clear();
        CreateAnswer() = 0;
        platform::WNDCLASS cls;
        cls.lpfnWndProc = RecordingProc;
        cls.lpszClassName = kClass;
        ASSERT_TRUE(platform::RegisterClass(cls));
        hwnd_ = platform::CreateWindowEx(0, kClass, "", 0, 0, 0, 1, 1, {}, nullptr);
        ASSERT_TRUE(hwnd_);
        ReceivedMessages().clear();
    }

    void TearDown() override {
        platform::DestroyWindow(hwnd_);
        EXPECT_TRUE(platform::UnregisterClass(kClass)) << platform::GetLastError();
    }

    // The messages GetMessage answers until it answers something other than 1.
    std::vector<Received> Drain(int* last = nullptr) {
        std::vector<Received> got;
        platform::MSG msg;
        int result;
        while ((result = platform::GetMessage(&msg)) == 1)
            got.push_back({msg.hwnd, msg.message, msg.wParam, msg.lParam});
        if (last)
            *last = result;
        return got;
    }

    TestEnv env_;
    platform::HWND hwnd_;
};

}  // namespace orvanta::test
