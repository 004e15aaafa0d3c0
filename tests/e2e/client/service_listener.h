/*
 * Stands in for the service's control socket: it binds a Unix stream socket at the path
 * platform::ServiceControlSocket gives for "TKSvc" and serves it from a thread started in the
 * constructor. Connections are handled one after another. For each one it reads one line up to
 * '\n', records it under the mutex, answers "STATE <state>" to QUERY and "OK 0" to anything else,
 * then closes the connection. Requests() returns a copy, so a test can read it while the thread
 * still runs. The destructor sets stop_ and joins the thread before closing the listening socket.
 */
#pragma once
// A stand-in for the service's control socket: answers QUERY with a fixed state and records
// every request line, on a thread of its own.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"

namespace orvanta::test {

class ServiceListener {
public:
    explicit ServiceListener(int state) : state_(state) {
        const auto path = platform::ServiceControlSocket("TKSvc");
        std::filesystem::create_directories(path.parent_path());
        // An old socket file left at the path would make bind fail, so it is removed first.
        std::filesystem::remove(path);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copying at most sizeof(sun_path) - 1 bytes into the zeroed address keeps the last byte
        // as the terminating zero.
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        // ok_ is true only if socket, bind and listen all succeeded; otherwise no thread is
        // started and nothing is recorded.
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
              ::listen(fd_, 8) == 0;
        if (ok_)
            thread_ = std::thread([this] { Serve(); });
    }
    ~ServiceListener() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;

    bool ok() const { return ok_; }
    std::vector<std::string> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms poll timeout lets the loop see stop_ at least that often, so the
            // destructor's join never waits long on an idle socket.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0)
                continue;
            std::string line;
            char c;
            // Reads one byte at a time until a newline, end of stream or an error; the newline
            // itself is not kept, so "QUERY\n" is recorded as "QUERY".
            while (::read(conn, &c, 1) == 1 && c != '\n')
                line += c;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(line);
            }
            const std::string answer =
                line == "QUERY" ? "STATE " + std::to_string(state_) + "\n" : "OK 0\n";
            (void)!::write(conn, answer.data(), answer.size());
            ::close(conn);
        }
    }

    int state_;
    int fd_ = -1;
    bool ok_ = false;
    // stop_ is written by the destructor's thread and read by Serve, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace orvanta::test
