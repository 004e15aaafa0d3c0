#pragma once
// The service's event, timer and lock wrappers: an unnamed auto-reset event, an auto-reset
// waitable timer with its armed flag, a lock object and its scoped holder.
#include <chrono>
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

class CCriticalSectionObject {
  public:
    CCriticalSectionObject() = default;
    virtual ~CCriticalSectionObject() = default;
    CCriticalSectionObject(const CCriticalSectionObject&) = delete;
    CCriticalSectionObject& operator=(const CCriticalSectionObject&) = delete;
    bool IsValid() const { return true; }
    std::mutex& mutex() { return mutex_; }

  private:
    std::mutex mutex_;
};

class CCriticalSection {
  public:
    explicit CCriticalSection(CCriticalSectionObject& object) : lock_(object.mutex()) {}

  private:
    std::lock_guard<std::mutex> lock_;
};

}  // namespace orvanta::svc
