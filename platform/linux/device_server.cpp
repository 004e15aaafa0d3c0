#include "platform/device_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/linux/socket_io.h"

namespace platform {
namespace {

using detail::GetU32;
using detail::PutU32;
using detail::RecvAll;
using detail::SendAll;

enum class Frame { Ok, Malformed, Gone };

Frame ReadRequest(int fd, IoRequest& request) {
    std::uint8_t head[16];
    if (!RecvAll(fd, head, sizeof(head)))
        return Frame::Gone;
    const std::uint32_t length = GetU32(head + 8);
    if (length > kMaxIoInputBytes)
        return Frame::Gone;
    request.code = GetU32(head + 4);
    request.outCapacity = GetU32(head + 12);
    request.input.assign(length, 0);
    if (length > 0 && !RecvAll(fd, request.input.data(), length))
        return Frame::Gone;
    return std::memcmp(head, "DIOC", 4) == 0 ? Frame::Ok : Frame::Malformed;
}

bool WriteReply(int fd, const IoReply& reply, std::uint32_t outCapacity) {
    const std::size_t length = std::min<std::size_t>(reply.output.size(), outCapacity);
    std::vector<std::uint8_t> frame{'D', 'I', 'O', 'R'};
    PutU32(frame, reply.success ? 1 : 0);
    PutU32(frame, reply.error);
    PutU32(frame, static_cast<std::uint32_t>(length));
    frame.insert(frame.end(), reply.output.begin(),
                 reply.output.begin() + static_cast<std::ptrdiff_t>(length));
    return SendAll(fd, frame.data(), frame.size());
}

}  // namespace

DeviceServer::DeviceServer(Handler handler, CloseHandler onClose)
    : handler_(std::move(handler)), onClose_(std::move(onClose)) {
    if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        stopPipe_[0] = stopPipe_[1] = -1;
}

DeviceServer::~DeviceServer() {
    Stop();
    {
        std::lock_guard lock(mutex_);
        for (int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_)
        if (w.thread.joinable())
            w.thread.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    for (int fd : stopPipe_)
        if (fd >= 0)
            ::close(fd);
}

ErrorCode DeviceServer::Listen(const std::string& socketPath, unsigned mode) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof(addr.sun_path))
        return ERROR_BAD_PATHNAME;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return ErrorFromErrno(errno);
    ::unlink(socketPath.c_str());
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::chmod(socketPath.c_str(), mode) != 0 || ::listen(listenFd_, 16) != 0)
        return ErrorFromErrno(errno);
    path_ = socketPath;
    return ERROR_SUCCESS;
}

void DeviceServer::Run() {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            break;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ReapFinished();
            const std::uint64_t id = nextConnection_++;
            auto done = std::make_shared<std::atomic<bool>>(false);
            std::lock_guard lock(mutex_);
            connections_.push_back(fd);
            workers_.push_back({std::thread([this, fd, id, done] {
                                    Serve(fd, id);
                                    done->store(true);
                                }),
                                done});
        }
    }
    {
        std::lock_guard lock(mutex_);
        for (int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_)
        if (w.thread.joinable())
            w.thread.join();
    workers_.clear();
    if (!path_.empty())
        ::unlink(path_.c_str());
}

void DeviceServer::ReapFinished() {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void DeviceServer::Stop() {
    if (stopPipe_[1] >= 0)
        (void)!::write(stopPipe_[1], "s", 1);
}

void DeviceServer::Serve(int fd, std::uint64_t connection) {
    for (;;) {
        IoRequest request;
        const Frame frame = ReadRequest(fd, request);
        if (frame == Frame::Gone)
            break;
        IoReply reply;
        if (frame == Frame::Malformed) {
            reply.error = ERROR_INVALID_PARAMETER;
        } else {
            reply = handler_(connection, request);
        }
        if (!WriteReply(fd, reply, request.outCapacity))
            break;
    }
    onClose_(connection);
    std::lock_guard lock(mutex_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), fd),
                       connections_.end());
    ::close(fd);
}

}  // namespace platform
