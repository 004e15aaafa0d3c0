/*
 * Coordinates the service from one EventLoopThread. Control calls set one of four events or the
 * logoff event that is shared with the workers. The loop thread waits on these and the timer, and
 * OnWake dispatches each wake-up by its index. Logon ids pass through a locked queue. Session
 * workers live in a locked map keyed by session id; they are made on first use and replaced once
 * when a request fails. Workers ended while still busy are parked in retired_ until they finish.
 * Initialize must succeed before logons are queued, and Finalize stops the thread once, with a
 * bounded wait.
 */
#include "service/parent_thread.h"

#include <algorithm>
#include <vector>

#include "platform/last_error.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/user_session.h"
#include "service/service_log.h"
#include "service/trust/tavrin_update.h"
#include "service/trust/update_ownership.h"

namespace orvanta::svc {

namespace {
// The client's process name as the process list shows it.
constexpr char kClientProcessName[] = "Tavrin";
}  // namespace

// The download and its launch both reuse launchRetries and launchPause. getUpdateOwnership stays
// empty, so onUpdateEvent falls back to the real update mutex. Each download call builds a new
// updater.
CoordinatorActions RealCoordinatorActions(const ServiceTiming& timing,
                                          const trust::UpdatePaths& paths) {
    CoordinatorActions actions;
    actions.session = RealSessionActions(timing, paths);
    actions.consoleSession = [] { return platform::WTSGetActiveConsoleSessionId(); };
    // Only whether a token came back matters.
    actions.userTokenPresent = [](std::uint32_t id) {
        return platform::WTSQueryUserToken(id).has_value();
    };
    actions.terminateClients = [] { TerminateClients(); };
    const trust::UpdateRetries retries{timing.launchRetries, timing.launchPause,
                                       timing.launchRetries, timing.launchPause};
    actions.downloadTavrinBinary = [retries, paths, limits = timing.update] {
        trust::TavrinUpdater updater(ServiceLog(), paths, retries, trust::SleepPause, limits);
        return updater.DownloadTavrinBinary();
    };
    actions.deleteDownloadTempFile = [paths] {
        return trust::TavrinUpdater(ServiceLog(), paths).DeleteDownloadTempFile();
    };
    actions.timing = timing;
    actions.pause = SleepPause;
    return actions;
}

// A process is skipped when its name is not exactly the client's, when it cannot be opened, or
// when its module path or file is empty. A process whose file fails the company-name check is only
// logged.
void TerminateClients() {
    const trust::CVersionInfoCheck check;
    for (const auto& entry : platform::CreateToolhelpSnapshot()) {
        if (entry.name != kClientProcessName)
            continue;
        const auto process = platform::OpenedProcess::Open(entry.pid);
        if (!process)
            continue;
        // The file the process runs, not whatever now has its name.
        const auto path = process->ModulePath();
        const auto file = process->ModuleFile();
        if (path.empty() || file.empty())
            continue;
        if (!check.CheckCompanyName(file))
            SvcLog("Target file is not trusted Orvanta file: %s", path.c_str());
        else if (!process->Terminate())
            SvcLog("TerminateProcess failed: %s", path.c_str());
    }
}

TKSvcParentThread::TKSvcParentThread(CoordinatorActions actions) : actions_(std::move(actions)) {}

// The thread is joined with no limit, so every use of the map has ended before it is emptied. The
// workers move into a local map and are destroyed at the end of the destructor, outside the lock.
// The retired entries are destroyed while the lock is held.
TKSvcParentThread::~TKSvcParentThread() {
    Finalize();
    thread_.Join();
    std::map<std::uint32_t, TKSvcSessionThread> workers;
    {
        const std::lock_guard lock(mapLock_);
        workers.swap(sessionMap_);
        retired_.clear();
    }
}

TKSvcParentThread* TKSvcParentThread::GetInstance() {
    // The pointer is this only when Initialize succeeded. The log shows whether the thread has
    // started.
    TKSvcParentThread* result = Initialize() ? this : nullptr;
    SvcLog("GetInstance %d", thread_.started() ? 1 : 0);
    return result;
}

bool TKSvcParentThread::CheckEvents() {
    for (const auto& event : events_) {
        if (!event.IsValid()) {
            SvcLog("Failed CreateEvent.");
            return false;
        }
    }
    // The logoff event is checked here but left out of the handle log.
    if (!timer_.IsValid() || !logoff_->IsValid()) {
        SvcLog("Failed CreateEvent.");
        return false;
    }
    SvcLog("TKSVC_PARENT_THREAD_EVENTS {%d, %d, %d, %d, %d}", events_[0].handle(),
           events_[1].handle(), events_[2].handle(), events_[3].handle(), timer_.handle());
    return true;
}

bool TKSvcParentThread::PushEvent(int type) {
    // Index 4 is not accepted: only the timer signals it, so PushEvent(4) returns false. Index 5
    // selects the shared logoff event.
    const bool known = (type >= 0 && type <= 3) || type == TKSVC_PARENT_THREAD_EVENT_LOGOFF;
    if (!known || !CheckEvents())
        return false;
    SvcLog("PushTKSvcEvent");
    CEvent& event = type == TKSVC_PARENT_THREAD_EVENT_LOGOFF
                        ? *logoff_
                        : events_[static_cast<std::size_t>(type)];
    const bool set = event.Set();
    SvcLog("\tSetEvent(%d)", event.handle());
    return set;
}

bool TKSvcParentThread::Initialize() {
    // Once finalized, the coordinator never initializes again. A repeated call returns true
    // without redoing any step.
    if (finalized_)
        return false;
    if (initialized_)
        return true;
    SvcLog("Parent Thread Initializing...");
    // Leftover download files, queued logons and workers are cleared before any thread runs.
    actions_.deleteDownloadTempFile();
    clearQueue();
    {
        const std::lock_guard lock(mapLock_);
        sessionMap_.clear();
    }
    if (!CheckEvents())
        return false;
    if (!timer_.Set(actions_.timing.timerFirstDue, actions_.timing.timerPeriod)) {
        SvcLogError();
        SvcLog("Failed SetWaitableTimer.");
        return false;
    }
    // Complete before the thread looks at it.
    initialized_ = true;
    // The order of the objects matches the enum values (0 to 3 for the events, 4 for the timer, 5
    // for logoff), so OnWake switches on the index directly. Start returns true without starting a
    // thread when one has already started.
    if (!thread_.started() &&
        !thread_.Start({
            .begin = [this] { return execThread(); },
            .objects = {&events_[0].object(), &events_[1].object(), &events_[2].object(),
                        &events_[3].object(), &timer_.object(), &logoff_->object()},
            .handle = [this](std::size_t index) { OnWake(index); },
        })) {
        // Clearing the flag lets a later call try again.
        initialized_ = false;
        return false;
    }
    return true;
}

void TKSvcParentThread::NotifyLogOn(std::uint32_t sessionId) {
    SvcLog("TKSvcParentThread::NotifyLogOn(%d)", sessionId);
    // The id is queued before the event is set, so the thread finds it when it wakes. Before
    // Initialize, the id is dropped but the event is still pushed.
    pushQueueLogonSessionId(sessionId);
    SvcLog("put event TKSVC_PARENT_THREAD_EVENT_LOGON");
    PushEvent(TKSVC_PARENT_THREAD_EVENT_LOGON);
}

void TKSvcParentThread::NotifyLogOff(std::uint32_t sessionId) {
    SvcLog("TKSvcParentThread::NotifyLogOff(%d)", sessionId);
    SvcLog("put event TKSVC_PARENT_THREAD_EVENT_LOGOFF");
    // The session id is only logged. Which workers go is decided from the session table.
    PushEvent(TKSVC_PARENT_THREAD_EVENT_LOGOFF);
}

bool TKSvcParentThread::PutUpdate() {
    SvcLog("put event TKSVC_PARENT_THREAD_EVENT_UPDATE");
    return PushEvent(TKSVC_PARENT_THREAD_EVENT_UPDATE);
}

bool TKSvcParentThread::PutRegUpdated() {
    SvcLog("put event TKSVC_PARENT_THREAD_EVENT_INFORM_REG_UPDATED");
    return PushEvent(TKSVC_PARENT_THREAD_EVENT_INFORM_REG_UPDATED);
}

void TKSvcParentThread::Finalize() {
    SvcLog("Thread Finalizing...");
    // A coordinator whose thread never started is not marked finalized, so Initialize can still
    // run later.
    if (finalized_ || !thread_.started())
        return;
    SvcLog("put event TKSVC_PARENT_THREAD_EVENT_EXIT");
    // A thread still busy (a download) after the wait goes on with everything it uses; it is
    // joined when the coordinator goes, and the service's process ends without that.
    if (PushEvent(TKSVC_PARENT_THREAD_EVENT_EXIT))
        thread_.WaitEnd(actions_.timing.threadEndWait);
    // The coordinator is marked finalized even when the exit event could not be set or the thread
    // is still busy.
    finalized_ = true;
}

void TKSvcParentThread::pushQueueLogonSessionId(std::uint32_t sessionId) {
    SvcLog("TKSvcParentThread::pushQueueLogonSessionId (%d)", sessionId);
    if (!initialized_)
        return;
    const std::lock_guard lock(queueLock_);
    logonQueue_.push_back(sessionId);
}

std::uint32_t TKSvcParentThread::getQueueLogonSessionId() {
    SvcLog("TKSvcParentThread::getQueueLogonSessionId()");
    // 0 means the queue is empty. A queued id of 0 would also end onLogOnEvent's drain.
    std::uint32_t id = 0;
    {
        const std::lock_guard lock(queueLock_);
        if (!logonQueue_.empty()) {
            id = logonQueue_.front();
            logonQueue_.pop_front();
        }
    }
    SvcLog("TKSvcParentThread::getQueueLogonSessionId()=%d", id);
    return id;
}

void TKSvcParentThread::clearQueue() {
    const std::lock_guard lock(queueLock_);
    logonQueue_.clear();
}

TKSvcSessionThread* TKSvcParentThread::getSessionThreadFromMap(std::uint32_t sessionId) {
    SvcLog("TKSvcParentThread::getSessionThreadFromMap()=%d", sessionId);
    if (!initialized_)
        return nullptr;
    const std::lock_guard lock(mapLock_);
    // An existing worker is returned untouched. The pointer stays valid after the lock is released
    // because map elements do not move when others are inserted.
    auto [it, added] = sessionMap_.try_emplace(sessionId, sessionId, actions_.session,
                                               actions_.timing.threadEndWait, logoff_);
    return &it->second;
}

TKSvcSessionThread* TKSvcParentThread::resetSessionThreadFromMap(std::uint32_t sessionId) {
    SvcLog("TKSvcParentThread::resetSessionThreadFromMap()=%d", sessionId);
    const std::lock_guard lock(mapLock_);
    // The old worker's thread is ended first. It is kept only while it is still running, and a
    // fresh worker takes its key.
    if (auto node = sessionMap_.extract(sessionId)) {
        node.mapped().endThread();
        keepWhileBusy(std::move(node));
    }
    auto [it, added] = sessionMap_.try_emplace(sessionId, sessionId, actions_.session,
                                               actions_.timing.threadEndWait, logoff_);
    return &it->second;
}

void TKSvcParentThread::releaseEndedSessionThreads() {
    // With no session check, no worker is ever released.
    if (!actions_.session.present)
        return;
    // Only this thread places requests, so a worker found idle stays idle until it is released.
    std::vector<std::uint32_t> idle;
    {
        const std::lock_guard lock(mapLock_);
        for (const auto& [id, worker] : sessionMap_)
            if (worker.IsIdle())
                idle.push_back(id);
    }
    // The table is read, and the workers end their threads, without the lock.
    std::erase_if(idle, [this](std::uint32_t id) { return actions_.session.present(id); });
    std::vector<decltype(sessionMap_)::node_type> released;
    {
        const std::lock_guard lock(mapLock_);
        for (const std::uint32_t id : idle)
            if (auto node = sessionMap_.extract(id))
                released.push_back(std::move(node));
    }
    // Each thread is ended outside the lock, and the lock is taken again for each node.
    for (auto& node : released) {
        SvcLog("TKSvcParentThread::releaseSessionThread()=%d", node.key());
        node.mapped().endThread();
        const std::lock_guard lock(mapLock_);
        keepWhileBusy(std::move(node));
    }
}

void TKSvcParentThread::keepWhileBusy(decltype(sessionMap_)::node_type node) {
    // Finished workers from earlier are dropped first. A node that is not running is destroyed on
    // return.
    std::erase_if(retired_, [](const auto& old) { return !old.mapped().ThreadRunning(); });
    if (node.mapped().ThreadRunning())
        retired_.push_back(std::move(node));
}

bool TKSvcParentThread::LaunchInSession(std::uint32_t sessionId) {
    TKSvcSessionThread* worker = getSessionThreadFromMap(sessionId);
    if (worker == nullptr)
        return false;
    // After a failure, one more try is made with a fresh worker.
    if (worker->Launch())
        return true;
    return resetSessionThreadFromMap(sessionId)->Launch();
}

bool TKSvcParentThread::execThread() {
    SvcLog("Parent thread ThreadFunc");
    SvcLog("Parent thread(%d) execThread", 1);
    // Runs as the loop's begin on the coordinator thread. A false here ends the thread before the
    // first wait.
    if (!CheckEvents())
        return false;
    SvcLog("WaitForMultipleObjects %d %d %d %d %d", events_[0].handle(), events_[1].handle(),
           events_[2].handle(), events_[3].handle(), timer_.handle());
    return true;
}

void TKSvcParentThread::OnWake(std::size_t index) {
    switch (index) {
        case TKSVC_PARENT_THREAD_EVENT_EXIT:
            SvcLog("Exit parent thread");
            break;
        case TKSVC_PARENT_THREAD_EVENT_UPDATE:
            SvcLog("pop event: TKSVC_PARENT_THREAD_EVENT_UPDATE");
            onUpdateEvent();
            break;
        case TKSVC_PARENT_THREAD_EVENT_LOGON:
            SvcLog("pop event: TKSVC_PARENT_THREAD_EVENT_LOGON");
            onLogOnEvent();
            break;
        case TKSVC_PARENT_THREAD_EVENT_INFORM_REG_UPDATED:
            SvcLog("pop event: TKSVC_PARENT_THREAD_EVENT_REG_UPDATED");
            onRegUpdatedEvent();
            break;
        case TKSVC_PARENT_THREAD_EVENT_TIMER_24HOURS:
            SvcLog("pop event: TKSVC_PARENT_THREAD_EVENT_TIMER_24HOURS");
            onTimer24Hour();
            break;
        // The default case catches only index 5, because RunLoop never passes an index past the
        // objects. The exit case only logs, and RunLoop stops after index 0.
        default:
            SvcLog("pop event: TKSVC_PARENT_THREAD_EVENT_LOGOFF");
            onLogOffEvent();
            break;
    }
}

void TKSvcParentThread::onLogOnEvent() {
    SvcLog("parent thread onLogOnEvent...");
    // Every queued id is drained on one wake-up, so several logons signalled together all launch.
    for (std::uint32_t id = getQueueLogonSessionId(); id != 0; id = getQueueLogonSessionId())
        LaunchInSession(id);
}

void TKSvcParentThread::onTimer24Hour() {
    SvcLog("parent thread onTimer24Hour...");
    const std::uint32_t session = RunHModeNotify();
    if (session != 0)
        LaunchInSession(session);
}

void TKSvcParentThread::onRegUpdatedEvent() {
    SvcLog("parent thread onRegUpdatedEvent...");
    const std::uint32_t session = RunHModeNotify();
    if (session == 0)
        return;
    TKSvcSessionThread* worker = getSessionThreadFromMap(session);
    if (worker != nullptr && !worker->RegUpdated())
        resetSessionThreadFromMap(session)->RegUpdated();
}

// On Windows a session id comes back and its worker with it, so the map stays small. Session
// numbers here only grow, so the worker of an ended session is released once it has nothing
// left to do; a later logon with that number gets a new one.
void TKSvcParentThread::onLogOffEvent() {
    SvcLog("parent thread onLogOffEvent...");
    releaseEndedSessionThreads();
}

void TKSvcParentThread::onUpdateEvent() {
    SvcLog("parent thread onUpdateEvent...");
    // The ownership object exists even when an action decides, and its destructor releases the
    // mutex. Without ownership nothing else runs.
    trust::CUpdateOwnership ownership;
    const bool owned = actions_.getUpdateOwnership ? actions_.getUpdateOwnership()
                                                   : ownership.GetUpdateOwnership();
    if (!owned)
        return;
    platform::ReportServiceActivity("Updating the client: asking the running clients to quit");
    // The steps run in order: ask the clients to quit, end any clients that remain, then download.
    if (!QuitAllSessions())
        SvcLog("Some Tavrin can be remaining...");
    actions_.terminateClients();
    platform::ReportServiceActivity("Updating the client: downloading the update module");
    if (!actions_.downloadTavrinBinary())
        SvcLog("DownloadTavrinBinary failed; the clients in place stay.");
    // Logons queued during the update are dropped. A pending logon wake-up then finds an empty
    // queue.
    clearQueue();
    platform::ReportServiceActivity("Running: starts the client at each logon");
    // ownership releases the update mutex as it goes.
}

std::uint32_t TKSvcParentThread::RunHModeNotify() {
    // With consoleRetries 2 there are three tries. A pause follows only a try that found no
    // console session, and never the last one. A session without a user token is retried at once.
    const int attempts = actions_.timing.consoleRetries + 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::uint32_t session = actions_.consoleSession();
        if (session != 0) {
            if (actions_.userTokenPresent(session))
                return session;
            SvcLogError();
            SvcLog("RunHModeNotify - WTSQueryUserToken Fail (0x%08x)", platform::GetLastError());
            continue;
        }
        if (attempt + 1 < attempts)
            actions_.pause(actions_.timing.consoleRetryInterval);
    }
    return 0;
}

bool TKSvcParentThread::QuitAllSessions() {
    std::vector<DoneSignal*> done;
    {
        const std::lock_guard lock(mapLock_);
        for (auto& [id, worker] : sessionMap_) {
            if (DoneSignal* signal = worker.Quit())
                done.push_back(signal);
        }
    }
    // No worker gave a signal, which includes having no workers.
    if (done.empty())
        return false;
    // All of them, within one limit.
    const auto until = std::chrono::steady_clock::now() + actions_.timing.quitWait;
    // One deadline covers every wait. all_of stops at the first signal that is not set in time.
    return std::ranges::all_of(done,
                               [until](DoneSignal* signal) { return signal->WaitUntil(until); });
}

}  // namespace orvanta::svc
