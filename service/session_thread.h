#pragma once
// One worker per session with its own thread, so that a slow start or quit in one session never
// delays another: start the client, ask it to quit, pass on the settings-updated notice.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "service/service_timing.h"
#include "service/sync_objects.h"

namespace orvanta::svc {

// What a worker does for its session; the real ones run CTKSvcLaunchTavrin.
struct SessionActions {
    std::function<bool(std::uint32_t)> launch;      // LaunchLocalBinary
    std::function<bool(std::uint32_t)> quit;        // QuitTavrin
    std::function<void(std::uint32_t)> regUpdated;  // InformRegUpdated
    std::function<bool(std::uint32_t)> present;     // the session is still in the session table
};
SessionActions RealSessionActions();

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
    // Ends the thread, then the events go.
    virtual ~TKSvcSessionThread();
    TKSvcSessionThread(const TKSvcSessionThread&) = delete;
    TKSvcSessionThread& operator=(const TKSvcSessionThread&) = delete;

    bool Start();
    bool Launch();
    // The quit-done event, signalled once the quit was handled; null when the worker cannot run.
    CEvent* Quit();
    bool RegUpdated();
    void endThread();
    std::uint32_t sessionId() const { return sessionId_; }
    // No request placed with the worker that its thread has not finished.
    bool IsIdle() const;

  private:
    // What the worker's thread uses; it keeps it alive, so a thread that outlives its 10-second
    // end wait never touches a worker that is gone.
    struct Shared {
        std::uint32_t sessionId;
        SessionActions actions;
        std::array<CEvent, 4> events;
        CEvent quitDone;
        CEvent threadEnded;
        std::shared_ptr<CEvent> endedAndIdle;
        // Requests signalled and not yet taken (a bit per event), and whether one is handled.
        mutable std::mutex requestLock;
        unsigned placed = 0;
        bool handling = false;
        bool CheckEvents() const;
        bool PushEvent(int type);
        bool IsIdle() const;
        void ThreadFunc();
        void execThread();
        void Handle(int type, void (Shared::*handler)());
        void onLaunchTavrin();
        void onQuitTavrin();
        void onRegUpdated();
    };

    std::uint32_t sessionId_;
    std::chrono::milliseconds threadEndWait_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace orvanta::svc
