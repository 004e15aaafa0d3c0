#pragma once
// A stand-in for a service's control socket: answers each request line as a script says and
// records the lines, on a thread of its own.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace orvanta::test {

// What the stand-in does with one request: the pieces of its answer, written one after the
// other, and whether it then keeps the connection open without a word instead of closing it.
struct Script {
    std::vector<std::string> pieces;
    bool hold = false;
};

// A listening stream socket at path (-1 when it cannot be made).
inline int ListeningSocket(const std::filesystem::path& path, int backlog) {
    std::filesystem::create_directories(path.parent_path());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd.get(), backlog) != 0)
        return -1;
    return fd.release();
}

class ServiceListener {
  public:
    using Answer = std::function<Script(const std::string& line)>;

    // Serves the control socket of `service` below the test's system root.
    ServiceListener(const std::string& service, Answer answer) : answer_(std::move(answer)) {
        const auto path = platform::ServiceControlSocket(service);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        fd_.reset(ListeningSocket(path, 8));
        if (fd_.valid())
            thread_ = std::thread([this] { Serve(); });
    }
    // The same script for every request.
    ServiceListener(const std::string& service, Script script)
        : ServiceListener(service, [script](const std::string&) { return script; }) {}
    // A running service of the given state: QUERY answers "STATE <state>", anything else "OK 0".
    explicit ServiceListener(int state)
        : ServiceListener("TKSvc", [state](const std::string& line) {
              return Script{{line == "QUERY" ? "STATE " + std::to_string(state) + "\n" : "OK 0\n"}};
          }) {}
    ~ServiceListener() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;

    bool ok() const { return fd_.valid(); }
    std::vector<std::string> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void Serve() {
        using namespace std::chrono_literals;
        std::vector<platform::UniqueFd> held;  // closed when serving ends
        while (!stop_) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            platform::UniqueFd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!conn.valid())
                continue;
            std::string line;
            char c;
            while (::recv(conn.get(), &c, 1, 0) == 1 && c != '\n')
                line += c;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(line);
            }
            const Script script = answer_(line);
            for (const auto& piece : script.pieces) {
                (void)!::send(conn.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(10ms);
            }
            if (script.hold)
                held.push_back(std::move(conn));
        }
    }

    Answer answer_;
    platform::UniqueFd fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace orvanta::test
