#pragma once
// Events and waitable timers that a thread waits on together, the lowest signalled index first:
// the counterparts of CreateEvent, CreateWaitableTimer and WaitForMultipleObjects. Waiting costs
// nothing until something is signalled or due.
#include <chrono>
#include <cstdint>
#include <span>

#include "platform/mutex.h"

namespace platform {

// Something a thread can wait for.
class Waitable {
  public:
    virtual ~Waitable();
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Called once the wait chose this object; false when another waiter took it first.
    [[nodiscard]] virtual bool Consume() = 0;

  protected:
    explicit Waitable(int fd) : fd_(fd) {}

  private:
    int fd_;
};

// An unnamed event, initially not signalled. An auto-reset event is taken by the wait that
// returns it; a manual-reset one stays signalled until Reset.
class Event final : public Waitable {
  public:
    explicit Event(bool manualReset = false);
    [[nodiscard]] bool Set();
    [[nodiscard]] bool Reset();
    [[nodiscard]] bool IsSet() const;
    [[nodiscard]] bool Consume() override;

  private:
    bool manualReset_;
};

// An unnamed synchronization timer: due once after the first delay, then every period (zero
// period: once). Each wait that returns it takes the ticks that were due.
class WaitableTimer final : public Waitable {
  public:
    WaitableTimer();
    [[nodiscard]] bool Set(std::chrono::milliseconds firstDue, std::chrono::milliseconds period);
    [[nodiscard]] bool Cancel();
    [[nodiscard]] bool Consume() override;
};

// Waits until one of the objects is signalled and answers WAIT_OBJECT_0 + its index (the lowest
// signalled index wins), WAIT_TIMEOUT after timeoutMs (INFINITE: no limit), or WAIT_FAILED with
// the last error set (an invalid object among them).
std::uint32_t WaitForMultipleObjects(std::span<Waitable* const> objects, std::uint32_t timeoutMs);
std::uint32_t WaitForSingleObject(Waitable& object, std::uint32_t timeoutMs);

}  // namespace platform
