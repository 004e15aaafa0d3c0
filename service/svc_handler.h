#pragma once
// The handler object: every control the service takes becomes one of its operations, each run
// under its lock, and the work goes to the coordinator.
#include <cstdint>
#include <mutex>

namespace orvanta::svc {

class TKSvcParentThread;

class CTKSvcHandler {
  public:
    // The coordinator is the service's, made by its main; it outlives the handler.
    explicit CTKSvcHandler(TKSvcParentThread& coordinator) : coordinator_(coordinator) {}
    virtual ~CTKSvcHandler() = default;
    CTKSvcHandler(const CTKSvcHandler&) = delete;
    CTKSvcHandler& operator=(const CTKSvcHandler&) = delete;

    bool Initialize();
    std::uint32_t OnStart();
    std::uint32_t OnStop();
    std::uint32_t OnPreshutdown();
    // PAUSE, CONTINUE and SHUTDOWN: the lock only.
    std::uint32_t OnLockOnly();
    std::uint32_t OnResumeAutomatic();
    std::uint32_t OnLogon(std::uint32_t sessionId);
    std::uint32_t OnLogoff(std::uint32_t sessionId);
    std::uint32_t OnUpdateOrder();
    std::uint32_t OnNotifyRegUpdated();
    void OnFinalize();

  private:
    TKSvcParentThread& coordinator_;
    std::mutex lock_;
};

}  // namespace orvanta::svc
