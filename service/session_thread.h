#pragma once
// One worker per session with its own thread, so that a slow start or quit in one session never
// delays another: start the client, ask it to quit, pass on the settings-updated notice.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "service/event_loop_thread.h"
#include "service/service_timing.h"
#include "service/sync_objects.h"
#include "service/trust/update_paths.h"

namespace orvanta::svc {

// What a worker does for its session; the real ones run CTKSvcLaunchTavrin.
struct SessionActions {
    std::function<bool(std::uint32_t)> launch;      // LaunchLocalBinary
    std::function<bool(std::uint32_t)> quit;        // QuitTavrin
    std::function<void(std::uint32_t)> regUpdated;  // InformRegUpdated
    std::function<bool(std::uint32_t)> present;     // the session is still in the session table
};
SessionActions RealSessionActions(const ServiceTiming& timing, const trust::UpdatePaths& paths);

enum TKSVC_SESSION_THREAD_EVENT : int {
    TKSVC_SESSION_THREAD_EVENT_EXIT = 0,
    TKSVC_SESSION_THREAD_EVENT_QUIT_TAVRIN = 1,
    TKSVC_SESSION_THREAD_EVENT_LAUNCH_TAVRIN = 2,
    TKSVC_SESSION_THREAD_EVENT_REG_UPDATED = 3,
};

class TKSvcSessionThread {
  public:
    // endedAndIdle, when given, is signalled whenever the worker has finished every request
    // placed with it while its session is no longer in the table: it can be released then.
    TKSvcSessionThread(std::uint32_t sessionId, const SessionActions& actions,
                       std::chrono::milliseconds threadEndWait,
                       std::shared_ptr<CEvent> endedAndIdle = nullptr);
    // Ends the thread, waiting for one still busy past the end wait, then the events go.
    virtual ~TKSvcSessionThread();
    TKSvcSessionThread(const TKSvcSessionThread&) = delete;
    TKSvcSessionThread& operator=(const TKSvcSessionThread&) = delete;

    bool Start();
    bool Launch();
    // The quit-done signal, set once the quit was handled; null when the worker cannot run.
    DoneSignal* Quit();
    bool RegUpdated();
    void endThread();
    std::uint32_t sessionId() const { return sessionId_; }
    // No request placed with the worker that its thread has not finished.
    bool IsIdle() const;
    // Its thread runs still (after endThread: still busy past the end wait).
    bool ThreadRunning() const { return thread_.running(); }

  private:
    // What the worker's thread uses; the thread holds it too.
    struct Shared {
        std::uint32_t sessionId;
        SessionActions actions;
        std::array<CEvent, 4> events;
        DoneSignal quitDone;
        std::shared_ptr<CEvent> endedAndIdle;
        // Requests signalled and not yet taken (a bit per event), and whether one is handled.
        mutable std::mutex requestLock;
        unsigned placed = 0;
        bool handling = false;
        bool CheckEvents() const;
        bool PushEvent(int type);
        bool IsIdle() const;
        bool execThread();
        void OnWake(std::size_t index);
        void Handle(int type, void (Shared::*handler)());
        void onLaunchTavrin();
        void onQuitTavrin();
        void onRegUpdated();
    };

    std::uint32_t sessionId_;
    std::chrono::milliseconds threadEndWait_;
    std::shared_ptr<Shared> shared_;
    // Last, so that it ends before the rest goes.
    EventLoopThread thread_;
};

}  // namespace orvanta::svc
