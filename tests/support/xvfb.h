#pragma once
// An X server for a test program: Xvfb picks a free display number itself (-displayfd), so test
// programs run in parallel never share or fight over one, and it keeps the resources set on it
// (-noreset: a server that resets when its last client leaves drops what xrdb set).
#include <string>

namespace orvanta::test {

class Xvfb {
  public:
    // Starts the server with one screen ("WxHxDEPTH") and Xft.dpi set to dpi in its resources.
    explicit Xvfb(const std::string& screen = "1280x800x24", int dpi = 96);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ready() const { return ready_; }
    // The display name, e.g. ":3".
    const std::string& display() const { return display_; }

  private:
    std::string display_;
    int pid_ = -1;
    bool ready_ = false;
};

// The test program's one X server, started by the first call (whose screen and resolution hold
// for the program) and exported as DISPLAY; GTK opens one display per process, so the tests of a
// program share it.
Xvfb& SharedXvfb(const std::string& screen = "1280x800x24", int dpi = 96);

}  // namespace orvanta::test
