/*
 * Gives each session a worker whose event-loop thread waits on four events, one per request type,
 * and runs the matching action for that session. Launch, Quit and RegUpdated start the thread on
 * demand and set an event through PushEvent; endThread sets the exit event and waits a bounded
 * time. Shared is held by both the worker and its thread's callbacks. A bit mask and a handling
 * flag under one lock tell whether any request is pending, and once none is while the session has
 * left the table, the ended-and-idle event is set.
 */
#include "service/session_thread.h"

#include "platform/mutex.h"
#include "platform/user_session.h"
#include "service/launch_tavrin.h"
#include "service/service_log.h"

namespace orvanta::svc {

// Each action builds a fresh CTKSvcLaunchTavrin from copies of paths and timing taken here, so
// later changes to the caller's objects are not seen.
SessionActions RealSessionActions(const ServiceTiming& timing, const trust::UpdatePaths& paths) {
    return {
        [=](std::uint32_t id) { return CTKSvcLaunchTavrin(paths, timing).LaunchLocalBinary(id); },
        [=](std::uint32_t id) { return CTKSvcLaunchTavrin(paths, timing).QuitTavrin(id); },
        [=](std::uint32_t id) { CTKSvcLaunchTavrin(paths, timing).InformRegUpdated(id); },
        [](std::uint32_t id) { return platform::SessionNameFromId(id).has_value(); },
    };
}

TKSvcSessionThread::TKSvcSessionThread(std::uint32_t sessionId, const SessionActions& actions,
                                       std::chrono::milliseconds threadEndWait,
                                       std::shared_ptr<CEvent> endedAndIdle)
    : sessionId_(sessionId),
      threadEndWait_(threadEndWait),
      shared_(std::make_shared<Shared>(sessionId, actions)) {
    shared_->endedAndIdle = std::move(endedAndIdle);
}

TKSvcSessionThread::~TKSvcSessionThread() {
    endThread();
}

// An invalid event makes every request fail, and the thread's start as well.
bool TKSvcSessionThread::Shared::CheckEvents() const {
    for (const auto& event : events) {
        if (!event.IsValid()) {
            SvcLog("Failed CreateEvent.");
            return false;
        }
    }
    SvcLog("TKSVC_SESSION_THREAD_EVENTS {%d, %d, %d, %d}", events[0].handle(), events[1].handle(),
           events[2].handle(), events[3].handle());
    return true;
}

bool TKSvcSessionThread::Shared::PushEvent(int type) {
    if (type < 0 || type > 3 || !CheckEvents())
        return false;
    SvcLog("PushTKSvcEvent");
    // A request is marked before the thread can take it, so that the worker never looks idle in
    // between; the end of the thread is no request.
    const unsigned bit = type == TKSVC_SESSION_THREAD_EVENT_EXIT ? 0u : 1u << type;
    {
        std::lock_guard lock(requestLock);
        placed |= bit;
    }
    const bool set = events[static_cast<std::size_t>(type)].Set();
    SvcLog("\tSetEvent(%d)", events[static_cast<std::size_t>(type)].handle());
    // A request whose event could not be set will never be taken, so its bit is withdrawn.
    if (!set) {
        std::lock_guard lock(requestLock);
        placed &= ~bit;
    }
    return set;
}

bool TKSvcSessionThread::Shared::IsIdle() const {
    std::lock_guard lock(requestLock);
    return placed == 0 && !handling;
}

bool TKSvcSessionThread::IsIdle() const {
    return shared_->IsIdle();
}

// An id of zero marks a worker with no session, or one ended by endThread, and no thread is
// started for it.
bool TKSvcSessionThread::Start() {
    if (sessionId_ == 0)
        return false;
    SvcLog("TKSvcSessionThread(%d)::Starting session thread...", sessionId_);
    if (!shared_->CheckEvents())
        return false;
    if (thread_.started())
        return true;
    Shared& shared = *shared_;
    // The callbacks hold their own reference to Shared, and the objects are in event-type order,
    // so the index reaching OnWake equals the event type.
    return thread_.Start({
        .begin = [state = shared_] { return state->execThread(); },
        .objects = {&shared.events[0].object(), &shared.events[1].object(),
                    &shared.events[2].object(), &shared.events[3].object()},
        .handle = [state = shared_](std::size_t index) { state->OnWake(index); },
    });
}

bool TKSvcSessionThread::Launch() {
    if (!Start())
        return false;
    SvcLog("TKSvcSessionThread(%d)::put event TKSVC_SESSION_THREAD_EVENT_LAUNCH_TAVRIN",
           sessionId_);
    return shared_->PushEvent(TKSVC_SESSION_THREAD_EVENT_LAUNCH_TAVRIN);
}

DoneSignal* TKSvcSessionThread::Quit() {
    if (!Start())
        return nullptr;
    // Cleared before the request is placed, so a set left by an earlier quit cannot satisfy the
    // caller waiting on this one.
    shared_->quitDone.Reset();
    SvcLog("TKSvcSessionThread(%d)::put event TKSVC_SESSION_THREAD_EVENT_QUIT_TAVRIN", sessionId_);
    if (!shared_->PushEvent(TKSVC_SESSION_THREAD_EVENT_QUIT_TAVRIN))
        return nullptr;
    return &shared_->quitDone;
}

bool TKSvcSessionThread::RegUpdated() {
    if (!Start())
        return false;
    SvcLog("TKSvcSessionThread(%d)::put event TKSVC_SESSION_THREAD_EVENT_REG_UPDATED", sessionId_);
    return shared_->PushEvent(TKSVC_SESSION_THREAD_EVENT_REG_UPDATED);
}

void TKSvcSessionThread::endThread() {
    SvcLog("TKSvcSessionThread(%d)::endThread()...", sessionId_);
    // The exit event is set only while the thread runs, and the wait after it is bounded by
    // threadEndWait_.
    if (thread_.running()) {
        SvcLog("TKSvcSessionThread(%d)::put event TKSVC_SESSION_THREAD_EVENT_EXIT", sessionId_);
        shared_->PushEvent(TKSVC_SESSION_THREAD_EVENT_EXIT);
    }
    // A thread still busy with a start is left to finish it; it is joined when the worker goes.
    thread_.WaitEnd(threadEndWait_);
    // Later Launch, Quit and RegUpdated calls then fail at Start.
    sessionId_ = 0;
}

bool TKSvcSessionThread::Shared::execThread() {
    SvcLog("session thread(%d) ThreadFunc", sessionId);
    SvcLog("session thread(%d) execThread", sessionId);
    if (!CheckEvents())
        return false;
    SvcLog("WaitForMultipleObjects %d %d %d %d", events[0].handle(), events[1].handle(),
           events[2].handle(), events[3].handle());
    return true;
}

// The index is the event type; index 3, and any index not listed, is handled as a settings-updated
// notice.
void TKSvcSessionThread::Shared::OnWake(std::size_t index) {
    switch (index) {
        case TKSVC_SESSION_THREAD_EVENT_EXIT:
            SvcLog("Exit session thread");
            break;
        case TKSVC_SESSION_THREAD_EVENT_QUIT_TAVRIN:
            SvcLog("pop event: TKSVC_SESSION_THREAD_EVENT_QUIT_TAVRIN");
            Handle(TKSVC_SESSION_THREAD_EVENT_QUIT_TAVRIN, &Shared::onQuitTavrin);
            break;
        case TKSVC_SESSION_THREAD_EVENT_LAUNCH_TAVRIN:
            SvcLog("pop event: TKSVC_SESSION_THREAD_EVENT_LAUNCH_TAVRIN");
            Handle(TKSVC_SESSION_THREAD_EVENT_LAUNCH_TAVRIN, &Shared::onLaunchTavrin);
            break;
        default:
            SvcLog("pop event: TKSVC_SESSION_THREAD_EVENT_REG_UPDATED");
            Handle(TKSVC_SESSION_THREAD_EVENT_REG_UPDATED, &Shared::onRegUpdated);
            break;
    }
}

// The bit is cleared and handling set in one step, so IsIdle sees no gap; a request of the same
// type placed while the handler runs sets its bit again and is kept for the next wake.
void TKSvcSessionThread::Shared::Handle(int type, void (Shared::*handler)()) {
    {
        std::lock_guard lock(requestLock);
        placed &= ~(1u << type);
        handling = true;
    }
    (this->*handler)();
    // Idle is judged under the lock together with clearing handling, so a request placed after the
    // handler is not missed.
    bool idle = false;
    {
        std::lock_guard lock(requestLock);
        handling = false;
        idle = placed == 0;
    }
    // A session that ended while its start (or quit) was under way is released only now.
    if (idle && endedAndIdle && actions.present && !actions.present(sessionId))
        endedAndIdle->Set();
}

void TKSvcSessionThread::Shared::onLaunchTavrin() {
    SvcLog("TKSvcSessionThread(%d)::onLaunchTavrin()...", sessionId);
    actions.launch(sessionId);
}

// quitDone is set whether or not the quit succeeded, so a waiter is released either way.
void TKSvcSessionThread::Shared::onQuitTavrin() {
    SvcLog("TKSvcSessionThread(%d)::onQuitTavrin()...", sessionId);
    if (!actions.quit(sessionId))
        SvcLog("QuitTavrin is failed.");
    SvcLog("session(%d) killed...", sessionId);
    quitDone.Set();
}

void TKSvcSessionThread::Shared::onRegUpdated() {
    SvcLog("TKSvcSessionThread(%d)::onRegUpdated()...", sessionId);
    actions.regUpdated(sessionId);
}

}  // namespace orvanta::svc
