/*
 * Runs an owner's wait loop on its own thread and records when that loop ends. Start hands the
 * Loop to a new thread, which calls begin and then passes each signalled index to handle until
 * index 0 or a failed wait, and then sets the shared ended signal. WaitEnd uses that signal to
 * wait with a limit before joining, while Join waits with no limit.
 */
#include "service/event_loop_thread.h"

#include <system_error>

#include "service/service_log.h"

namespace orvanta::svc {
namespace {

void RunLoop(const EventLoopThread::Loop& loop) {
    if (!loop.begin())
        return;
    for (;;) {
        const std::uint32_t result =
            platform::WaitForMultipleObjects(loop.objects, platform::INFINITE);
        if (result == platform::WAIT_FAILED)
            return;
        // Any result that is not one of the objects' indexes, a timeout for example, is logged and
        // the wait starts again.
        const std::size_t index = result - platform::WAIT_OBJECT_0;
        if (index >= loop.objects.size()) {
            SvcLog("event type: Unrecognized");
            continue;
        }
        loop.handle(index);
        if (index == 0)
            return;
    }
}

}  // namespace

EventLoopThread::~EventLoopThread() {
    Join();
}

void EventLoopThread::Join() {
    if (thread_.joinable())
        thread_.join();
}

bool EventLoopThread::Start(Loop loop) {
    if (thread_.joinable())
        return true;
    ended_->Reset();
    try {
        // The thread holds its own copy of the shared signal, so it can still set it after the
        // owner has stopped waiting.
        thread_ = std::thread([loop = std::move(loop), ended = ended_] {
            RunLoop(loop);
            ended->Set();
        });
    } catch (const std::system_error&) {
        SvcLog("Failed to begin thread.");
        return false;
    }
    return true;
}

bool EventLoopThread::WaitEnd(std::chrono::milliseconds wait) {
    if (!thread_.joinable())
        return true;
    if (!ended_->WaitUntil(std::chrono::steady_clock::now() + wait))
        return false;
    thread_.join();
    return true;
}

}  // namespace orvanta::svc
