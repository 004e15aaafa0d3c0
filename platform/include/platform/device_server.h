#pragma once
// The driver's end of a device socket: accepts connections (one per open handle) and answers
// each framed request through a handler, one thread per connection.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/last_error.h"

namespace platform {

struct IoRequest {
    std::uint32_t code = 0;
    std::vector<std::uint8_t> input;
    std::uint32_t outCapacity = 0;
};

struct IoReply {
    bool success = false;
    std::uint32_t error = ERROR_SUCCESS;
    std::vector<std::uint8_t> output;  // cut to the request's output capacity when sent
};

class DeviceServer {
  public:
    // Called for every request; connection identifies the open handle it came from.
    using Handler = std::function<IoReply(std::uint64_t connection, const IoRequest& request)>;
    // Called once when a handle is closed (or its process ended).
    using CloseHandler = std::function<void(std::uint64_t connection)>;

    DeviceServer(Handler handler, CloseHandler onClose);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Binds the socket (replacing a stale one) with the given file mode.
    ErrorCode Listen(const std::string& socketPath, unsigned mode);
    // Serves until Stop; returns when every connection has ended.
    void Run();
    // Safe from any thread and from a signal handler.
    void Stop();

  private:
    void Serve(int fd, std::uint64_t connection);

    Handler handler_;
    CloseHandler onClose_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::string path_;
    std::mutex mutex_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void ReapFinished();
    std::vector<Worker> workers_;
    std::vector<int> connections_;
    std::atomic<std::uint64_t> nextConnection_{1};
};

}  // namespace platform
