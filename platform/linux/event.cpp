/*
 * Emulates waitable handles with Linux descriptors: Event wraps an eventfd and WaitableTimer a
 * monotonic timerfd, and Waitable owns and closes the descriptor. WaitForMultipleObjects polls the
 * descriptors for readability and calls each ready object's Consume. For an auto-reset event or a
 * timer, Consume reads the descriptor and so clears it, while a manual-reset event stays signalled
 * until Reset.
 */
#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/last_error.h"

namespace platform {

using Clock = std::chrono::steady_clock;

Waitable::~Waitable() {
    if (fd_ >= 0)
        ::close(fd_);
}

Event::Event(bool manualReset)
    : Waitable(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), manualReset_(manualReset) {}

bool Event::Set() {
    const std::uint64_t one = 1;
    // A counter already at its limit is signalled anyway.
    if (::write(fd(), &one, sizeof one) == sizeof one || errno == EAGAIN)
        return true;
    SetLastErrorFromErrno();
    return false;
}

bool Event::Reset() {
    std::uint64_t value = 0;
    // Reading drains the counter to zero; EAGAIN means it was already zero, so the event ends up
    // unset either way.
    if (::read(fd(), &value, sizeof value) == sizeof value || errno == EAGAIN)
        return true;
    SetLastErrorFromErrno();
    return false;
}

bool Event::IsSet() const {
    pollfd p{fd(), POLLIN, 0};
    // A zero-timeout poll tests readiness without consuming it.
    return ::poll(&p, 1, 0) == 1;
}

bool Event::Consume() {
    if (manualReset_)
        return true;
    std::uint64_t value = 0;
    // A failed read means another waiter consumed the signal first.
    return ::read(fd(), &value, sizeof value) == sizeof value;
}

WaitableTimer::WaitableTimer()
    : Waitable(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

namespace {
timespec ToTimespec(std::chrono::milliseconds ms) {
    // Example: 1500 ms gives 1 second and 500000000 nanoseconds.
    return {static_cast<time_t>(ms.count() / 1000), static_cast<long>(ms.count() % 1000) * 1000000};
}
}  // namespace

bool WaitableTimer::Set(std::chrono::milliseconds firstDue, std::chrono::milliseconds period) {
    itimerspec due{};
    // A zero period makes the timer fire only once.
    due.it_interval = ToTimespec(period);
    // A zero value would disarm the timer; due at once means due in a nanosecond.
    due.it_value = firstDue.count() > 0 ? ToTimespec(firstDue) : timespec{0, 1};
    if (::timerfd_settime(fd(), 0, &due, nullptr) == 0)
        return true;
    SetLastErrorFromErrno();
    return false;
}

bool WaitableTimer::Cancel() {
    const itimerspec off{};
    return ::timerfd_settime(fd(), 0, &off, nullptr) == 0;
}

bool WaitableTimer::Consume() {
    // Reads the number of expirations, which clears readiness until the next expiry.
    std::uint64_t ticks = 0;
    return ::read(fd(), &ticks, sizeof ticks) == sizeof ticks;
}

std::uint32_t WaitForMultipleObjects(std::span<Waitable* const> objects, std::uint32_t timeoutMs) {
    std::vector<pollfd> fds;
    for (Waitable* object : objects) {
        if (object == nullptr || !object->valid()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        fds.push_back({object->fd(), POLLIN, 0});
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs != INFINITE) {
            // Rounding up keeps a sub-millisecond remainder from becoming a zero wait that spins;
            // with INFINITE, wait stays -1 and the deadline goes unused.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            SetLastErrorFromErrno();
            return WAIT_FAILED;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // The lowest ready index that can still be consumed wins; if every ready object was
            // taken by another waiter, the loop polls again.
            if ((fds[i].revents & POLLIN) != 0 && objects[i]->Consume())
                return WAIT_OBJECT_0 + static_cast<std::uint32_t>(i);
        }
        // A timeout is reported only after a poll that found nothing and once the deadline has
        // passed.
        if (ready == 0 && timeoutMs != INFINITE && Clock::now() >= deadline)
            return WAIT_TIMEOUT;
    }
}

std::uint32_t WaitForSingleObject(Waitable& object, std::uint32_t timeoutMs) {
    Waitable* const one[] = {&object};
    return WaitForMultipleObjects(one, timeoutMs);
}

}  // namespace platform
