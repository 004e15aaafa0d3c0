#pragma once
// A window for the window tests: its class registered with the default procedure, both gone
// with the object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window.h"

namespace orvanta::test {

class TestWindow {
  public:
    TestWindow(const std::string& className, const std::string& title) : className_(className) {
        platform::WNDCLASS cls;
        cls.lpfnWndProc = platform::DefWindowProc;
        cls.lpszClassName = className;
        EXPECT_TRUE(platform::RegisterClass(cls));
        hwnd_ = platform::CreateWindowEx(0, className, title, 0, 0, 0, 1, 1, {}, nullptr);
        EXPECT_TRUE(hwnd_);
    }
    ~TestWindow() {
        platform::DestroyWindow(hwnd_);
        platform::UnregisterClass(className_);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    platform::HWND hwnd() const { return hwnd_; }

  private:
    std::string className_;
    platform::HWND hwnd_;
};

// The messages GetMessage answers until it answers something other than 1.
inline std::vector<platform::MSG> DrainQueue() {
    std::vector<platform::MSG> got;
    platform::MSG msg;
    while (platform::GetMessage(&msg) == 1)
        got.push_back(msg);
    return got;
}

}  // namespace orvanta::test
