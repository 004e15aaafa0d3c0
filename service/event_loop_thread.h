#pragma once
// The thread of the coordinator and of each session worker: it waits on its owner's objects and
// hands each wake-up to the owner, lowest signalled index first, until the exit request at index
// 0. The owner's state outlives the thread: a thread still busy when its owner stopped waiting
// for it is joined when the owner goes (the service's process ends without that).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "service/sync_objects.h"

namespace orvanta::svc {

class EventLoopThread {
  public:
    // What the thread does; its functions hold what they use.
    struct Loop {
        // Runs first on the thread (its log lines, the check of the objects); false ends it.
        std::function<bool()> begin;
        // The objects waited for, the exit request first.
        std::vector<platform::Waitable*> objects;
        // One wake-up, with the index of the object; the loop ends after index 0.
        std::function<void(std::size_t)> handle;
    };

    EventLoopThread() = default;
    ~EventLoopThread();
    EventLoopThread(const EventLoopThread&) = delete;
    EventLoopThread& operator=(const EventLoopThread&) = delete;

    // Starts the thread; false (after "Failed to begin thread.") when it cannot be made.
    bool Start(Loop loop);
    bool started() const { return thread_.joinable(); }
    // A started thread that has not ended yet.
    bool running() const { return started() && !ended_->IsSet(); }
    // Waits up to wait for a started thread to end; true, with the thread joined, once it has.
    bool WaitEnd(std::chrono::milliseconds wait);
    // Waits for a started thread to end, however long that takes.
    void Join();

  private:
    std::shared_ptr<DoneSignal> ended_ = std::make_shared<DoneSignal>();
    std::thread thread_;
};

}  // namespace orvanta::svc
