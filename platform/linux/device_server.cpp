/*
 * Serves the driver side of the device sockets that DeviceHandle connects to. Listen binds the
 * socket, and Run waits on it and on a stop pipe; each accepted connection that its user's share
 * admits gets its own thread running Serve. Serve reads framed DIOC requests, passes them to the
 * handler and writes DIOR replies. It stops when the peer leaves or a transfer fails, or when the
 * settle deadline passes before the handler marks the handle settled. Threads share connections_,
 * workers_ and the share counts under mutex_; Stop and the destructor end Run, shut down open
 * connections and join their threads.
 */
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
#include <new>
#include <string>

#include "platform/linux/accept_back_off.h"
#include "platform/linux/peer_share.h"
#include "platform/linux/socket_io.h"

namespace platform {
namespace {

using detail::GetU32;
using detail::PutU32;
using detail::RecvAll;
using detail::SendAll;

// Ok and Malformed leave the stream in step and get a reply; Gone ends the connection.
enum class Frame { Ok, Malformed, Gone };

// Reads a whole buffer, by the deadline when the handle has one.
bool Receive(int fd, std::uint8_t* data, std::size_t size,
             const std::optional<detail::Deadline>& deadline) {
    // Without a deadline the read waits for as long as the peer stays.
    if (!deadline)
        return RecvAll(fd, data, size);
    return detail::TransferAll(fd, data, size, false, *deadline) == detail::Transfer::Done;
}

Frame ReadRequest(int fd, IoRequest& request, const std::optional<detail::Deadline>& deadline) {
    std::uint8_t head[kIoRequestHeadBytes];
    if (!Receive(fd, head, sizeof(head), deadline))
        return Frame::Gone;
    const auto parsed = ParseIoRequestHead(head);
    // An input length above the limit cannot be skipped reliably, so the connection is treated as
    // gone.
    if (!parsed)
        return Frame::Gone;
    request.code = parsed->code;
    request.outCapacity = parsed->outCapacity;
    // The input is read even when the magic is wrong, so the next request starts at the right
    // byte.
    request.input.assign(parsed->inputLength, 0);
    if (parsed->inputLength > 0 &&
        !Receive(fd, request.input.data(), parsed->inputLength, deadline))
        return Frame::Gone;
    return parsed->wellFormed ? Frame::Ok : Frame::Malformed;
}

bool WriteReply(int fd, const IoReply& reply, std::uint32_t outCapacity) {
    // Output longer than the client's capacity is cut to that capacity, which matches the client's
    // check that length never exceeds outCapacity; for example, 100 bytes with capacity 64 sends
    // 64.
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

std::optional<IoRequestHead> ParseIoRequestHead(
    std::span<const std::uint8_t, kIoRequestHeadBytes> head) {
    IoRequestHead parsed;
    // Head layout: magic at 0, code at 4, input length at 8, output capacity at 12.
    parsed.inputLength = GetU32(head.data() + 8);
    if (parsed.inputLength > kMaxIoInputBytes)
        return std::nullopt;
    parsed.wellFormed = std::memcmp(head.data(), "DIOC", 4) == 0;
    parsed.code = GetU32(head.data() + 4);
    parsed.outCapacity = GetU32(head.data() + 12);
    return parsed;
}

DeviceServer::DeviceServer(Handler handler, CloseHandler onClose, NoticeHandler onNotice)
    : handler_(std::move(handler)),
      onClose_(std::move(onClose)),
      onNotice_(std::move(onNotice)),
      shares_(std::make_unique<detail::PeerShare>(
          detail::PeerLimits{kMaxConnectionsPerUser, kMaxConnections, kMaxRootConnections})) {
    // If pipe2 fails, both ends stay invalid and Stop writes nothing.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        stopRead_.reset(ends[0]);
        stopWrite_.reset(ends[1]);
    }
}

DeviceServer::~DeviceServer() {
    // Shutting down each connection wakes its thread from a blocking read, so the joins below can
    // finish.
    Stop();
    {
        std::lock_guard lock(mutex_);
        for (int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_)
        ::pthread_join(w.thread, nullptr);
    // path_ is set only by a successful Listen.
    if (!path_.empty())
        ::unlink(path_.c_str());
}

ErrorCode DeviceServer::Listen(const std::string& socketPath, unsigned mode) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof(addr.sun_path))
        return ERROR_BAD_PATHNAME;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen_.valid())
        return ErrorFromErrno(errno);
    ::unlink(socketPath.c_str());
    // bind fails on an existing name, which is why the path was unlinked just before; chmod then
    // sets who may connect, and the backlog is 16.
    if (::bind(listen_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::chmod(socketPath.c_str(), mode) != 0 || ::listen(listen_.get(), 16) != 0)
        return ErrorFromErrno(errno);
    path_ = socketPath;
    return ERROR_SUCCESS;
}

void DeviceServer::Run() {
    pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Any event on the stop pipe, an error included, ends the loop before another connection
        // is taken.
        if (fds[1].revents != 0)
            break;
        if (fds[0].revents & POLLIN) {
            UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!fd.valid()) {
                // BackOff returns true for errors that need no pause, so accepting goes on; Run
                // ends only when it returns false.
                if (!BackOff(errno))
                    break;
                continue;
            }
            // Finished threads are joined before each new one starts, so workers_ does not grow
            // with closed connections.
            ReapFinished();
            try {
                Admit(std::move(fd));
            } catch (const std::bad_alloc&) {
                Notice("connection refused: out of memory");
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        for (int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_)
        ::pthread_join(w.thread, nullptr);
    workers_.clear();
}

bool DeviceServer::Admit(UniqueFd fd) {
    // A connection whose peer user cannot be read is refused, and its descriptor closes with fd on
    // return.
    const auto uid = detail::PeerUid(fd.get());
    if (!uid)
        return false;
    std::lock_guard lock(mutex_);
    // Take counts the connection against its user; when it refuses, the returned text says why.
    if (const auto refused = shares_->Take(*uid)) {
        Notice("connection refused: " + *refused);
        return false;
    }
    // Read before fd moves into the task, to keep the number for connections_.
    const int raw = fd.get();
    auto task = std::make_unique<ConnectionTask>(ConnectionTask{
        this, std::move(fd), nextConnection_++, *uid, std::make_shared<std::atomic<bool>>(false)});
    // Room first, so that nothing can fail once the thread runs.
    connections_.reserve(connections_.size() + 1);
    workers_.reserve(workers_.size() + 1);
    pthread_t thread;
    // The flag is copied before the thread starts, because the thread frees the task when it ends.
    const auto done = task->done;
    if (const int error = ::pthread_create(&thread, nullptr, RunConnection, task.get());
        error != 0) {
        // The descriptor stays with the task and is closed with it.
        shares_->Give(*uid);
        Notice(std::string("connection refused: cannot start its thread (") + std::strerror(error) +
               ")");
        return false;
    }
    (void)task.release();  // the thread owns it now
    connections_.push_back(raw);
    workers_.push_back({thread, done});
    return true;
}

void* DeviceServer::RunConnection(void* argument) {
    // The thread owns the task from here, and frees it and its descriptor on return.
    const std::unique_ptr<ConnectionTask> task(static_cast<ConnectionTask*>(argument));
    task->server->Serve(std::move(task->fd), task->connection, task->uid);
    // Set only after Serve has finished its cleanup, so ReapFinished joins only a thread that is
    // about to return.
    task->done->store(true);
    return nullptr;
}

bool DeviceServer::BackOff(int error) {
    if (!detail::AcceptNeedsBackOff(error))
        return true;
    Notice(detail::AcceptBackOffNotice(error));
    pollfd stop{stopRead_.get(), POLLIN, 0};
    // Returns the negation of PauseAccepting's result; PauseAccepting is given the stop pipe to
    // watch.
    return !detail::PauseAccepting({&stop, 1});
}

void DeviceServer::Notice(const std::string& text) const {
    if (onNotice_)
        onNotice_(text);
}

void DeviceServer::ReapFinished() {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            ::pthread_join(it->thread, nullptr);
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void DeviceServer::Stop() {
    // The write's result is ignored; the pipe only needs to become readable.
    if (stopWrite_.valid())
        (void)!::write(stopWrite_.get(), "s", 1);
}

void DeviceServer::Serve(UniqueFd connectionFd, std::uint64_t connection, uid_t uid) {
    const int fd = connectionFd.get();
    // Until the handle settles, everything it sends must come by this deadline.
    std::optional<detail::Deadline> deadline = detail::Deadline::clock::now() + settleTime_;
    try {
        for (;;) {
            IoRequest request;
            const Frame frame = ReadRequest(fd, request, deadline);
            if (frame == Frame::Gone) {
                // The notice is given only when the failed read ended at or after the settle
                // deadline, not when a peer simply closed.
                if (deadline && detail::Deadline::clock::now() >= *deadline)
                    Notice("handle " + std::to_string(connection) + " of user " +
                           std::to_string(uid) + " closed: no handshake within " +
                           std::to_string(settleTime_.count()) + " ms");
                break;
            }
            IoReply reply;
            // A malformed request gets a reply with ERROR_INVALID_PARAMETER and never reaches the
            // handler.
            if (frame == Frame::Malformed) {
                reply.error = ERROR_INVALID_PARAMETER;
            } else {
                reply = handler_(connection, request);
            }
            // Once any reply settles the handle, later reads have no deadline.
            if (reply.settles)
                deadline.reset();
            // The reply is cut to the capacity this request asked for.
            if (!WriteReply(fd, reply, request.outCapacity))
                break;
        }
    } catch (const std::exception& e) {
        // Out of memory for one request ends that handle, not the driver.
        Notice(std::string("handle closed: ") + e.what());
    }
    // Called outside the lock; afterwards the share, the list entry and the descriptor are
    // released under mutex_.
    onClose_(connection);
    std::lock_guard lock(mutex_);
    shares_->Give(uid);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), fd),
                       connections_.end());
    // Closed while the list is locked, so that no one shuts down a number that was reused.
    connectionFd.reset();
}

}  // namespace platform
