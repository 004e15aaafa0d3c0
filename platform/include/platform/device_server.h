#pragma once
// The driver's end of a device socket: accepts connections (one per open handle) and answers
// each framed request through a handler, one thread per connection. Each user holds a share of
// the handles, root has handles of its own, and a handle that has not settled (its handshake
// done) within kSettleTime is closed.
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/last_error.h"
#include "platform/unique_fd.h"

namespace platform {
namespace detail {
class PeerShare;
}

struct IoRequest {
    std::uint32_t code = 0;
    std::vector<std::uint8_t> input;
    std::uint32_t outCapacity = 0;
};

struct IoReply {
    bool success = false;
    std::uint32_t error = ERROR_SUCCESS;
    std::vector<std::uint8_t> output;  // cut to the request's output capacity when sent
    // The handle has proved itself (its handshake is done): it may stay open and idle.
    bool settles = false;
};

// The fixed head of a request frame ("DIOC", code, input length, output capacity).
inline constexpr std::size_t kIoRequestHeadBytes = 16;
struct IoRequestHead {
    bool wellFormed = false;  // the "DIOC" tag; a malformed request still carries its lengths
    std::uint32_t code = 0;
    std::uint32_t inputLength = 0;
    std::uint32_t outCapacity = 0;
};
// Reads a request head; nullopt when the input is longer than a request may carry (the
// connection cannot stay in step then).
[[nodiscard]] std::optional<IoRequestHead> ParseIoRequestHead(
    std::span<const std::uint8_t, kIoRequestHeadBytes> head);

class DeviceServer {
  public:
    // Open handles served at once for all users but root, for one such user, and for root; a
    // connection beyond them is closed at once.
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::size_t kMaxConnectionsPerUser = 16;
    static constexpr std::size_t kMaxRootConnections = 64;
    // How long a new handle may take to settle; an idle one that does not is closed.
    static constexpr std::chrono::seconds kSettleTime{10};

    // Called for every request; connection identifies the open handle it came from.
    using Handler = std::function<IoReply(std::uint64_t connection, const IoRequest& request)>;
    // Called once when a handle is closed (or its process ended).
    using CloseHandler = std::function<void(std::uint64_t connection)>;
    // Told of connections refused and of accept failures, one line of text each.
    using NoticeHandler = std::function<void(const std::string& text)>;

    DeviceServer(Handler handler, CloseHandler onClose, NoticeHandler onNotice = {});
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Binds the socket (replacing a stale one) with the given file mode; the socket file is
    // removed again when the server is destroyed.
    [[nodiscard]] ErrorCode Listen(const std::string& socketPath, unsigned mode);
    // A shorter settle time, for tests.
    void SetSettleTime(std::chrono::milliseconds time) { settleTime_ = time; }
    // Serves until Stop; returns when every connection has ended. When descriptors run out it
    // pauses accepting and keeps serving the connections it has.
    void Run();
    // Safe from any thread and from a signal handler.
    void Stop();

  private:
    void Serve(UniqueFd fd, std::uint64_t connection, uid_t uid);
    // Starts a connection's thread; false (the connection closed) at the limit or when no
    // thread can be started.
    bool Admit(UniqueFd fd);
    struct ConnectionTask {
        DeviceServer* server;
        UniqueFd fd;
        std::uint64_t connection;
        uid_t uid;
        std::shared_ptr<std::atomic<bool>> done;
    };
    static void* RunConnection(void* task);
    // Pauses after an accept failure; false when Stop came meanwhile.
    [[nodiscard]] bool BackOff(int error);
    void Notice(const std::string& text) const;

    Handler handler_;
    CloseHandler onClose_;
    NoticeHandler onNotice_;
    UniqueFd listen_;
    UniqueFd stopRead_, stopWrite_;
    std::string path_;
    std::mutex mutex_;
    // A connection's thread, started with pthread_create so that a failed start is an error
    // number rather than an exception.
    struct Worker {
        pthread_t thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void ReapFinished();
    std::vector<Worker> workers_;
    std::vector<int> connections_;
    std::unique_ptr<detail::PeerShare> shares_;  // guarded by mutex_
    std::chrono::milliseconds settleTime_ = kSettleTime;
    std::atomic<std::uint64_t> nextConnection_{1};
};

}  // namespace platform
