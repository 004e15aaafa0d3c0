#include "service/parent_thread.h"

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

CoordinatorActions RealCoordinatorActions(ServiceTiming timing) {
    CoordinatorActions actions;
    actions.session = RealSessionActions();
    actions.consoleSession = [] { return platform::WTSGetActiveConsoleSessionId(); };
    actions.userTokenPresent = [](std::uint32_t id) {
        return platform::WTSQueryUserToken(id).has_value();
    };
    actions.terminateClients = [] { TerminateClients(); };
    const trust::UpdateRetries retries{timing.launchRetries, timing.launchPause,
                                       timing.launchRetries, timing.launchPause};
    actions.downloadTavrinBinary = [retries, limits = timing.update] {
        trust::TavrinUpdater updater(ServiceLog(), trust::UpdatePaths(), retries, trust::SleepPause,
                                     limits);
        return updater.DownloadTavrinBinary();
    };
    actions.deleteDownloadTempFile = [] {
        return trust::TavrinUpdater(ServiceLog()).DeleteDownloadTempFile();
    };
    actions.timing = timing;
    actions.pause = SleepPause;
    return actions;
}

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
        if (check.CheckCompanyName(file))
            process->Terminate();
        else
            SvcLog("Target file is not trusted Orvanta file: %s", path.c_str());
    }
}

TKSvcParentThread* TKSvcParentThread::GetInstance() {
    static TKSvcParentThread instance(RealCoordinatorActions());
    TKSvcParentThread* result = instance.Initialize() ? &instance : nullptr;
    SvcLog("GetInstance %d", instance.thread_.joinable() ? 1 : 0);
    return result;
}

TKSvcParentThread::TKSvcParentThread(CoordinatorActions actions) : actions_(std::move(actions)) {}

TKSvcParentThread::~TKSvcParentThread() {
    Finalize();
    std::map<std::uint32_t, TKSvcSessionThread> workers;
    {
        CCriticalSection lock(mapLock_);
        workers.swap(sessionMap_);
    }
}

bool TKSvcParentThread::CheckEvents() {
    for (const auto& event : events_) {
        if (!event.IsValid()) {
            SvcLog("Failed CreateEvent.");
            return false;
        }
    }
    if (!timer_.IsValid() || !logoff_->IsValid()) {
        SvcLog("Failed CreateEvent.");
        return false;
    }
    SvcLog("TKSVC_PARENT_THREAD_EVENTS {%d, %d, %d, %d, %d}", events_[0].handle(),
           events_[1].handle(), events_[2].handle(), events_[3].handle(), timer_.handle());
    return true;
}

bool TKSvcParentThread::PushEvent(int type) {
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
    if (finalized_)
        return false;
    if (initialized_)
        return true;
    SvcLog("Parent Thread Initializing...");
    actions_.deleteDownloadTempFile();
    if (!queueLock_.IsValid() || !mapLock_.IsValid()) {
        SvcLog("Failed to initialize critical section.");
        return false;
    }
    clearQueue();
    {
        CCriticalSection lock(mapLock_);
        sessionMap_.clear();
    }
    if (!CheckEvents() || !threadEnded_.IsValid())
        return false;
    if (!timer_.Set(actions_.timing.timerFirstDue, actions_.timing.timerPeriod)) {
        SvcLogError();
        SvcLog("Failed SetWaitableTimer.");
        return false;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { ThreadFunc(); });
        } catch (const std::system_error&) {
            SvcLog("Failed to begin thread.");
            return false;
        }
    }
    initialized_ = true;
    return true;
}

void TKSvcParentThread::NotifyLogOn(std::uint32_t sessionId) {
    SvcLog("TKSvcParentThread::NotifyLogOn(%d)", sessionId);
    pushQueueLogonSessionId(sessionId);
    SvcLog("put event TKSVC_PARENT_THREAD_EVENT_LOGON");
    PushEvent(TKSVC_PARENT_THREAD_EVENT_LOGON);
}

void TKSvcParentThread::NotifyLogOff(std::uint32_t sessionId) {
    SvcLog("TKSvcParentThread::NotifyLogOff(%d)", sessionId);
    SvcLog("put event TKSVC_PARENT_THREAD_EVENT_LOGOFF");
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
    if (!thread_.joinable())
        return;
    SvcLog("put event TKSVC_PARENT_THREAD_EVENT_EXIT");
    if (PushEvent(TKSVC_PARENT_THREAD_EVENT_EXIT)) {
        const auto waitMs = static_cast<std::uint32_t>(actions_.timing.threadEndWait.count());
        platform::WaitForSingleObject(threadEnded_.object(), waitMs);
    }
    // A thread still busy (a download) after the wait is left to the process's end.
    if (threadEnded_.object().IsSet())
        thread_.join();
    else
        thread_.detach();
    finalized_ = true;
}

void TKSvcParentThread::pushQueueLogonSessionId(std::uint32_t sessionId) {
    SvcLog("TKSvcParentThread::pushQueueLogonSessionId (%d)", sessionId);
    if (!initialized_)
        return;
    CCriticalSection lock(queueLock_);
    logonQueue_.push_back(sessionId);
}

std::uint32_t TKSvcParentThread::getQueueLogonSessionId() {
    SvcLog("TKSvcParentThread::getQueueLogonSessionId()");
    std::uint32_t id = 0;
    {
        CCriticalSection lock(queueLock_);
        if (!logonQueue_.empty()) {
            id = logonQueue_.front();
            logonQueue_.pop_front();
        }
    }
    SvcLog("TKSvcParentThread::getQueueLogonSessionId()=%d", id);
    return id;
}

void TKSvcParentThread::clearQueue() {
    CCriticalSection lock(queueLock_);
    logonQueue_.clear();
}

TKSvcSessionThread* TKSvcParentThread::getSessionThreadFromMap(std::uint32_t sessionId) {
    SvcLog("TKSvcParentThread::getSessionThreadFromMap()=%d", sessionId);
    if (!initialized_)
        return nullptr;
    CCriticalSection lock(mapLock_);
    auto [it, added] = sessionMap_.try_emplace(sessionId, sessionId, actions_.session,
                                               actions_.timing.threadEndWait, logoff_);
    return &it->second;
}

TKSvcSessionThread* TKSvcParentThread::resetSessionThreadFromMap(std::uint32_t sessionId) {
    SvcLog("TKSvcParentThread::resetSessionThreadFromMap()=%d", sessionId);
    CCriticalSection lock(mapLock_);
    sessionMap_.erase(sessionId);
    auto [it, added] = sessionMap_.try_emplace(sessionId, sessionId, actions_.session,
                                               actions_.timing.threadEndWait, logoff_);
    return &it->second;
}

void TKSvcParentThread::releaseEndedSessionThreads() {
    if (!actions_.session.present)
        return;
    // Only this thread places requests, so a worker found idle stays idle until it is released.
    std::vector<std::uint32_t> idle;
    {
        CCriticalSection lock(mapLock_);
        for (const auto& [id, worker] : sessionMap_)
            if (worker.IsIdle())
                idle.push_back(id);
    }
    // The table is read, and the workers end their threads, without the lock.
    std::erase_if(idle, [this](std::uint32_t id) { return actions_.session.present(id); });
    std::vector<decltype(sessionMap_)::node_type> released;
    {
        CCriticalSection lock(mapLock_);
        for (const std::uint32_t id : idle)
            if (auto node = sessionMap_.extract(id))
                released.push_back(std::move(node));
    }
    for (const auto& node : released)
        SvcLog("TKSvcParentThread::releaseSessionThread()=%d", node.key());
}

bool TKSvcParentThread::LaunchInSession(std::uint32_t sessionId) {
    TKSvcSessionThread* worker = getSessionThreadFromMap(sessionId);
    if (worker == nullptr)
        return false;
    if (worker->Launch())
        return true;
    return resetSessionThreadFromMap(sessionId)->Launch();
}

void TKSvcParentThread::ThreadFunc() {
    SvcLog("Parent thread ThreadFunc");
    execThread();
    threadEnded_.Set();
}

void TKSvcParentThread::execThread() {
    SvcLog("Parent thread(%d) execThread", 1);
    if (!CheckEvents())
        return;
    SvcLog("WaitForMultipleObjects %d %d %d %d %d", events_[0].handle(), events_[1].handle(),
           events_[2].handle(), events_[3].handle(), timer_.handle());
    platform::Waitable* const objects[] = {&events_[0].object(), &events_[1].object(),
                                           &events_[2].object(), &events_[3].object(),
                                           &timer_.object(),     &logoff_->object()};
    for (;;) {
        switch (platform::WaitForMultipleObjects(objects, platform::INFINITE)) {
            case platform::WAIT_OBJECT_0 + TKSVC_PARENT_THREAD_EVENT_EXIT:
                SvcLog("Exit parent thread");
                return;
            case platform::WAIT_OBJECT_0 + TKSVC_PARENT_THREAD_EVENT_UPDATE:
                SvcLog("pop event: TKSVC_PARENT_THREAD_EVENT_UPDATE");
                onUpdateEvent();
                break;
            case platform::WAIT_OBJECT_0 + TKSVC_PARENT_THREAD_EVENT_LOGON:
                SvcLog("pop event: TKSVC_PARENT_THREAD_EVENT_LOGON");
                onLogOnEvent();
                break;
            case platform::WAIT_OBJECT_0 + TKSVC_PARENT_THREAD_EVENT_INFORM_REG_UPDATED:
                SvcLog("pop event: TKSVC_PARENT_THREAD_EVENT_REG_UPDATED");
                onRegUpdatedEvent();
                break;
            case platform::WAIT_OBJECT_0 + TKSVC_PARENT_THREAD_EVENT_TIMER_24HOURS:
                SvcLog("pop event: TKSVC_PARENT_THREAD_EVENT_TIMER_24HOURS");
                onTimer24Hour();
                break;
            case platform::WAIT_OBJECT_0 + TKSVC_PARENT_THREAD_EVENT_LOGOFF:
                SvcLog("pop event: TKSVC_PARENT_THREAD_EVENT_LOGOFF");
                onLogOffEvent();
                break;
            case platform::WAIT_FAILED:
                return;
            default:
                SvcLog("event type: Unrecognized");
                break;
        }
    }
}

void TKSvcParentThread::onLogOnEvent() {
    SvcLog("parent thread onLogOnEvent...");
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
    trust::CUpdateOwnership ownership;
    const bool owned = actions_.getUpdateOwnership ? actions_.getUpdateOwnership()
                                                   : ownership.GetUpdateOwnership();
    if (!owned)
        return;
    platform::ReportServiceActivity("Updating the client: asking the running clients to quit");
    if (!QuitAllSessions())
        SvcLog("Some Tavrin can be remaining...");
    actions_.terminateClients();
    platform::ReportServiceActivity("Updating the client: downloading the update module");
    actions_.downloadTavrinBinary();
    clearQueue();
    platform::ReportServiceActivity("Running: starts the client at each logon");
    // ownership releases the update mutex as it goes.
}

std::uint32_t TKSvcParentThread::RunHModeNotify() {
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
    std::vector<CEvent*> done;
    {
        CCriticalSection lock(mapLock_);
        for (auto& [id, worker] : sessionMap_) {
            if (CEvent* event = worker.Quit())
                done.push_back(event);
        }
    }
    if (done.empty())
        return false;
    // All of them, within one limit.
    const auto until = std::chrono::steady_clock::now() + actions_.timing.quitWait;
    for (CEvent* event : done) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const auto waitMs = static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 0));
        if (platform::WaitForSingleObject(event->object(), waitMs) != platform::WAIT_OBJECT_0)
            return false;
    }
    return true;
}

}  // namespace orvanta::svc
