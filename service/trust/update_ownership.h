#pragma once
// The machine-wide update mutex, held by the service while it replaces the client. While it
// exists a client's open of it fails as access denied, and the client refuses to start.
#include "platform/mutex.h"

namespace orvanta::trust {

class CUpdateOwnership {
  public:
    CUpdateOwnership() = default;
    // Releases and closes the mutex, on every path out of the update.
    ~CUpdateOwnership();
    CUpdateOwnership(const CUpdateOwnership&) = delete;
    CUpdateOwnership& operator=(const CUpdateOwnership&) = delete;

    // Creates or opens the mutex and takes it without waiting; false when another holder has
    // it ("GetOwnership Fail (%d) - Another process is processing update.").
    bool GetUpdateOwnership();
    bool owned() const { return owned_; }

  private:
    platform::NamedMutex mutex_;
    bool owned_ = false;
};

}  // namespace orvanta::trust
