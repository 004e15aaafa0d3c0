#pragma once
// The service's waitable objects: an unnamed auto-reset event and an auto-reset waitable timer
// with its armed flag, both waited on together by the coordinator and the session workers, and
// a flag another thread waits for with a bound.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/event.h"

namespace orvanta::svc {

class CEvent {
  public:
    CEvent() = default;
    virtual ~CEvent() = default;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    bool IsValid() const { return event_.valid(); }
    bool Set() { return event_.Set(); }
    bool Reset() { return event_.Reset(); }
    platform::Event& object() { return event_; }
    // The number shown in log lines in place of a handle value.
    int handle() const { return event_.fd(); }

  private:
    platform::Event event_{false};
};

class CWaitableTimer {
  public:
    CWaitableTimer() = default;
    virtual ~CWaitableTimer() = default;
    CWaitableTimer(const CWaitableTimer&) = delete;
    CWaitableTimer& operator=(const CWaitableTimer&) = delete;
    bool IsValid() const { return timer_.valid(); }
    // Arming an armed timer does nothing and succeeds.
    bool Set(std::chrono::milliseconds firstDue, std::chrono::milliseconds period);
    platform::WaitableTimer& object() { return timer_; }
    int handle() const { return timer_.fd(); }

  private:
    platform::WaitableTimer timer_;
    bool armed_ = false;
};

// Set by one thread when its work is done; another waits for it until a deadline.
class DoneSignal {
  public:
    void Set();
    void Reset();
    // True when set before the deadline passed.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    bool IsSet();

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace orvanta::svc
