/*
 * Sits between a client and an upstream Unix-socket server and copies every frame that passes. The
 * constructor binds the listen path and starts one thread. That thread accepts one client at a
 * time, opens a new upstream connection for it, and then relays strictly one request followed by
 * one reply. Every frame is recorded in requests_ or replies_ under mutex_. The accessors copy
 * these lists out, and ReplayLast takes the same lock, so a resend never lands in the middle of a
 * relayed exchange. The destructor shuts the sockets down to wake the thread before joining it.
 */
#pragma once
// A relay between the client and the platform daemon that records every frame that crosses it
// and can send the last request once more, as an attacker on the socket could.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::test {

class SocketRelay {
  public:
    SocketRelay(std::string listenPath, std::string upstreamPath)
        : listenPath_(std::move(listenPath)), upstreamPath_(std::move(upstreamPath)) {
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = Address(listenPath_);
        ::unlink(listenPath_.c_str());
        // ok_ reports only bind and listen. The thread starts either way, and on a failed listen
        // accept4 fails and Run returns at once.
        ok_ = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
              ::listen(listenFd_, 4) == 0;
        thread_ = std::thread([this] { Run(); });
    }
    ~SocketRelay() {
        ::shutdown(listenFd_, SHUT_RDWR);
        {
            std::lock_guard lock(mutex_);
            if (clientFd_ >= 0)
                ::shutdown(clientFd_, SHUT_RDWR);
        }
        thread_.join();
        ::close(listenFd_);
        ::unlink(listenPath_.c_str());
    }

    bool ok() const { return ok_; }
    // Every request frame and reply frame seen so far, in order.
    std::vector<std::vector<std::uint8_t>> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::vector<std::uint8_t>> Replies() {
        std::lock_guard lock(mutex_);
        return replies_;
    }
    // Frames are not in wire order here: all requests come first, then all replies.
    std::vector<std::uint8_t> AllBytes() {
        std::lock_guard lock(mutex_);
        std::vector<std::uint8_t> all;
        for (auto& f : requests_)
            all.insert(all.end(), f.begin(), f.end());
        for (auto& f : replies_)
            all.insert(all.end(), f.begin(), f.end());
        return all;
    }
    // Sends the last request frame upstream again and returns the daemon's reply frame.
    std::vector<std::uint8_t> ReplayLast() {
        std::lock_guard lock(mutex_);
        // upstreamFd_ is -1 between connections, so this returns empty once a client has gone.
        if (requests_.empty() || upstreamFd_ < 0)
            return {};
        // Neither the resent frame nor its reply is added to requests_ or replies_.
        const auto frame = requests_.back();
        if (!SendAll(upstreamFd_, frame))
            return {};
        return ReadFrame(upstreamFd_);
    }

    // Little-endian. For example, the bytes 0x10 0x02 0x00 0x00 give 0x210, which is 528. The
    // caller must make sure at+3 lies inside f.
    static std::uint32_t U32(const std::vector<std::uint8_t>& f, std::size_t at) {
        return std::uint32_t{f[at]} | std::uint32_t{f[at + 1]} << 8 |
               std::uint32_t{f[at + 2]} << 16 | std::uint32_t{f[at + 3]} << 24;
    }

  private:
    static sockaddr_un Address(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        return addr;
    }
    static bool RecvAll(int fd, std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t r = ::recv(fd, p, n, 0);
            // A return of 0 means the peer closed, and a negative return is an error. Both give
            // false, and any partial frame is dropped.
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    static bool SendAll(int fd, const std::vector<std::uint8_t>& f) {
        // With MSG_NOSIGNAL, a closed peer makes send fail with an error instead of raising
        // SIGPIPE in the test process.
        return ::send(fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
    }
    // One frame: 16 header bytes, then the length at offset 8 (requests) or 12 (replies).
    static std::vector<std::uint8_t> ReadFrame(int fd) {
        std::vector<std::uint8_t> f(16);
        if (!RecvAll(fd, f.data(), 16))
            return {};
        // The offset of the length is chosen by the first four bytes, not by direction.
        const std::uint32_t n = std::memcmp(f.data(), "DIOC", 4) == 0 ? U32(f, 8) : U32(f, 12);
        // For example, a length of 4 makes a 20-byte frame. A length of 0 leaves just the header.
        f.resize(16 + n);
        if (n > 0 && !RecvAll(fd, f.data() + 16, n))
            return {};
        return f;
    }
    void Run() {
        for (;;) {
            // This fails once the destructor has shut listenFd_ down, and that failure ends the
            // thread.
            const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int upstream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr = Address(upstreamPath_);
            if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                ::close(client);
                ::close(upstream);
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                clientFd_ = client;
                upstreamFd_ = upstream;
            }
            for (;;) {
                // The client is read outside the lock, so accessors are not blocked while the
                // client is idle.
                auto request = ReadFrame(client);
                if (request.empty())
                    break;
                // The lock is held through the upstream send, the reply and the send back, so the
                // exchange cannot be interleaved.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                if (!SendAll(upstream, request))
                    break;
                auto reply = ReadFrame(upstream);
                if (reply.empty())
                    break;
                replies_.push_back(reply);
                if (!SendAll(client, reply))
                    break;
            }
            std::lock_guard lock(mutex_);
            ::close(client);
            ::close(upstream);
            // Reset under the lock, so the destructor and ReplayLast see -1 once these are closed.
            clientFd_ = upstreamFd_ = -1;
        }
    }

    std::string listenPath_;
    std::string upstreamPath_;
    int listenFd_ = -1;
    int clientFd_ = -1;
    int upstreamFd_ = -1;
    bool ok_ = false;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> requests_;
    std::vector<std::vector<std::uint8_t>> replies_;
    std::thread thread_;
};

}  // namespace orvanta::test
