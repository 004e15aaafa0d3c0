#pragma once
// A D-Bus session bus of a test's own, ended with the object (and with the program): for what
// runs on a desktop's session bus, the proxy resolver's PAC runner and the accessibility bus.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "tests/support/test_env.h"

namespace orvanta::test {

class SessionBus {
  public:
    SessionBus() {
        std::string folder = (platform::TempFolder() / "orvanta-bus-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            return;
        folder_ = folder;
        const std::filesystem::path socket = folder_ / "bus";
        const std::string address = "--address=unix:path=" + socket.string();
        pid_ = ForkChild([&] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                     "--syslog-only", address.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        for (int i = 0; i < 100 && pid_ > 0 && !std::filesystem::exists(socket); ++i)
            ::usleep(50 * 1000);
        if (std::filesystem::exists(socket))
            address_ = "unix:path=" + socket.string();
    }
    ~SessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            WaitChild(pid_);
        }
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool ready() const { return !address_.empty(); }
    // The value for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

  private:
    std::filesystem::path folder_;
    int pid_ = -1;
    std::string address_;
};

}  // namespace orvanta::test
