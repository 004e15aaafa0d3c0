#pragma once
// Window endpoints: a datagram socket per top-level titled window in the session's runtime
// folder, with an .info file naming the window's text and class, through which windows of other
// processes of the same user are found and posted to.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/window.h"

namespace platform::window_internal {

class Endpoint {
  public:
    // Binds the endpoint of a window of this process and watches it on GLib's default main
    // context; nullptr when it cannot be made (the window then lives without one).
    static std::unique_ptr<Endpoint> Bind(std::uint32_t windowId, std::string_view title,
                                          std::string_view className);
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

  private:
    Endpoint(UniqueFd fd, std::filesystem::path socketPath, std::filesystem::path infoPath);

    UniqueFd fd_;
    unsigned source_ = 0;
    std::filesystem::path socketPath_;
    std::filesystem::path infoPath_;
    pid_t owner_;          // a forked child inherits the object but must leave the files alone
    int signalSlot_ = -1;  // where a signal that ends the process finds the files
};

// Sends a message to the endpoint of another process's window.
bool PostToEndpoint(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

struct EndpointInfo {
    std::string title;
    std::string className;
};
// What the .info file of another process's window says; nullopt for a window that is gone.
std::optional<EndpointInfo> ReadEndpointInfo(HWND hwnd);

std::vector<HWND> FindEndpoints(std::string_view className, std::string_view title);

}  // namespace platform::window_internal
