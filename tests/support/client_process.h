#pragma once
// The real client program as a process of the test: started with an argument text, waited for
// with a limit, and ended through its main window as the update observer would end it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/core/main_window.h"
#include "client/core/run_cycle.h"
#include "contract/launch_token.h"
#include "platform/window.h"
#include "tests/support/test_env.h"

namespace orvanta::test {

inline constexpr std::int64_t kDay = 86400;
// The argument text the service starts the client with.
inline const std::vector<std::string> kToken{std::string(kLaunchToken)};

inline std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

class ClientProcess {
  public:
    explicit ClientProcess(const std::vector<std::string>& args) {
        std::vector<std::string> argv{BuiltProgram("client/Tavrin").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = Spawn(argv);
    }
    ~ClientProcess() {
        if (pid_ > 0 && !exitCode_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit code once the process has ended within the limit.
    std::optional<int> Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!exitCode_ && pid_ > 0) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exitCode_;
    }

    // Waits until the condition holds or the process ends; whether the condition held.
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (condition())
                return true;
            int status = 0;
            if (!exitCode_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (exitCode_)
                return condition();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Asks the client to end as the update observer does: the private message to its main
    // window, found by class and title.
    bool PostTerminate() const {
        const platform::HWND main =
            platform::FindWindow(tavrin::kMainWindowClass, tavrin::kMainWindowTitle);
        return main && platform::PostMessage(main, tavrin::WM_TAVRIN_TERMINATE_FOR_UPDATE, 0, 0);
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

}  // namespace orvanta::test
