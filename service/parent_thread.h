#pragma once
// The coordinator: one thread that turns logons, update orders, settings changes and the daily
// tick into work for the session workers, in a fixed priority order.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "service/event_loop_thread.h"
#include "service/service_timing.h"
#include "service/session_thread.h"
#include "service/sync_objects.h"
#include "service/trust/update_paths.h"

namespace orvanta::svc {

// What the coordinator does besides the session workers' work; the real ones reach the session
// table, the process list and the update download.
struct CoordinatorActions {
    SessionActions session;
    std::function<std::uint32_t()> consoleSession;        // WTSGetActiveConsoleSessionId
    std::function<bool(std::uint32_t)> userTokenPresent;  // WTSQueryUserToken, closed at once
    std::function<bool()> getUpdateOwnership;             // nullptr: the real update mutex
    std::function<void()> terminateClients;
    std::function<bool()> downloadTavrinBinary;
    std::function<bool()> deleteDownloadTempFile;
    ServiceTiming timing;
    PauseFunction pause;
};
// The real actions, with the service's waits and the folder of its programs.
CoordinatorActions RealCoordinatorActions(const ServiceTiming& timing,
                                          const trust::UpdatePaths& paths);

enum TKSVC_PARENT_THREAD_EVENT : int {
    TKSVC_PARENT_THREAD_EVENT_EXIT = 0,
    TKSVC_PARENT_THREAD_EVENT_UPDATE = 1,
    TKSVC_PARENT_THREAD_EVENT_LOGON = 2,
    TKSVC_PARENT_THREAD_EVENT_INFORM_REG_UPDATED = 3,
    TKSVC_PARENT_THREAD_EVENT_TIMER_24HOURS = 4,
    // A session left the table, or the worker of an ended session finished its last request.
    TKSVC_PARENT_THREAD_EVENT_LOGOFF = 5,
};

// The service's one coordinator is made by its main and handed to the control handler.
class TKSvcParentThread {
  public:
    explicit TKSvcParentThread(CoordinatorActions actions);
    // Finalizes, then waits for a thread still busy past the end wait, then the workers go.
    virtual ~TKSvcParentThread();
    TKSvcParentThread(const TKSvcParentThread&) = delete;
    TKSvcParentThread& operator=(const TKSvcParentThread&) = delete;

    // The coordinator, initialized on first use; null when initialization failed or the
    // coordinator was finalized.
    TKSvcParentThread* GetInstance();
    bool Initialize();
    void NotifyLogOn(std::uint32_t sessionId);
    void NotifyLogOff(std::uint32_t sessionId);
    bool PutUpdate();
    bool PutRegUpdated();
    void Finalize();
    bool finalized() const { return finalized_; }

    // Each step of the coordinator, public for the tests that drive them one by one.
    void onLogOnEvent();
    void onTimer24Hour();
    void onRegUpdatedEvent();
    void onUpdateEvent();
    void onLogOffEvent();
    std::uint32_t RunHModeNotify();
    bool QuitAllSessions();
    bool LaunchInSession(std::uint32_t sessionId);

  private:
    bool CheckEvents();
    bool PushEvent(int type);
    void pushQueueLogonSessionId(std::uint32_t sessionId);
    std::uint32_t getQueueLogonSessionId();
    void clearQueue();
    TKSvcSessionThread* getSessionThreadFromMap(std::uint32_t sessionId);
    TKSvcSessionThread* resetSessionThreadFromMap(std::uint32_t sessionId);
    // Releases the idle workers of sessions that are no longer in the table.
    void releaseEndedSessionThreads();
    // Keeps a worker whose thread was ended but is still busy past the end wait until it is done,
    // and lets go of those kept earlier that are done now; under the map lock.
    void keepWhileBusy(std::map<std::uint32_t, TKSvcSessionThread>::node_type node);
    bool execThread();
    void OnWake(std::size_t index);

    CoordinatorActions actions_;
    std::array<CEvent, 4> events_;
    CWaitableTimer timer_;
    // Shared with the workers, which signal it from their own threads.
    std::shared_ptr<CEvent> logoff_ = std::make_shared<CEvent>();
    std::mutex queueLock_;
    std::deque<std::uint32_t> logonQueue_;
    std::mutex mapLock_;
    std::map<std::uint32_t, TKSvcSessionThread> sessionMap_;
    // Workers replaced or released while their thread was still busy; under mapLock_.
    std::vector<std::map<std::uint32_t, TKSvcSessionThread>::node_type> retired_;
    // Set before the thread starts, read on it.
    std::atomic<bool> initialized_ = false;
    std::atomic<bool> finalized_ = false;
    // Last, so that the thread has ended before anything it uses goes.
    EventLoopThread thread_;
};

// Ends every process named as the client whose program file carries the maker's company name.
void TerminateClients();

}  // namespace orvanta::svc
