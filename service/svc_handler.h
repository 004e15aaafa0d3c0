#pragma once
// The handler object: every control the service takes becomes one of its operations, each run
// under its lock, and the work goes to the coordinator.
#include <cstdint>

#include "service/sync_objects.h"

namespace orvanta::svc {

class CTKSvcHandler {
  public:
    CTKSvcHandler() = default;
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
    CCriticalSectionObject lock_;
};

}  // namespace orvanta::svc
