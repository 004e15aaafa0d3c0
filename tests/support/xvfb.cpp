/*
 * Starts an Xvfb server in a forked child, learns its display number from a pipe the server writes
 * to, then merges an Xft.dpi resource into it with xrdb. ready() is true only when every step
 * succeeded. The destructor stops and reaps the child. SharedXvfb keeps one such server per
 * process and sets DISPLAY from it once.
 */
#include "tests/support/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>

#include "tests/support/test_env.h"

namespace orvanta::test {

Xvfb::Xvfb(const std::string& screen, int dpi) {
    int fds[2];
    // If the pipe cannot be made, no child starts, pid_ stays -1 and ready() stays false.
    if (::pipe(fds) != 0)
        return;
    pid_ = ForkChild([&] {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp",
                 "-screen", "0", screen.c_str(), static_cast<char*>(nullptr));
        // Reached only if execlp fails.
        return 127;
    });
    ::close(fds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{fds[0], POLLIN, 0};
        // Polling in 200 ms steps lets the loop recheck the 30-second deadline while the server
        // stays silent.
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buffer[16];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // End of file or a read error means the server closed its end or exited before writing a
        // whole line.
        if (n <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos)
        return;
    // A reply such as "3\n" becomes ":3".
    display_ = ":" + number.substr(0, number.find('\n'));
    const RunResult merged = Run({"/bin/sh", "-c",
                                  "echo 'Xft.dpi: " + std::to_string(dpi) +
                                      "' | DISPLAY=" + display_ + " xrdb -nocpp -merge"});
    ready_ = merged.exitCode == 0;
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        WaitChild(pid_);
    }
}

Xvfb& SharedXvfb(const std::string& screen, int dpi) {
    // These are static locals, so only the first call's screen and dpi take effect.
    static Xvfb server(screen, dpi);
    static const bool exported = [] {
        if (server.ready())
            ::setenv("DISPLAY", server.display().c_str(), 1);
        return true;
    }();
    (void)exported;
    return server;
}

}  // namespace orvanta::test
