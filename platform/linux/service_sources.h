#pragma once
// What the service dispatcher listens to besides its control socket and SIGTERM: the session
// table, logind's resume from sleep, and the service manager it reports to.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <utility>

#include "platform/service.h"
#include "platform/unique_fd.h"

namespace platform::detail {

// A movable descriptor owner of the service's own, until the platform's public one lands.
struct SessionChange {
    bool logon = true;  // else a logoff
    std::uint32_t sessionId = 0;
};

// Users' sessions appearing in and leaving the session table (inotify on its folder). Sessions
// already there when the watch starts are known, not new.
class SessionWatch {
  public:
    SessionWatch();
    int fd() const { return fd_.get(); }
    std::vector<SessionChange> Read();

  private:
    void Look(const std::string& name, std::vector<SessionChange>& changes);
    UniqueFd fd_;
    std::map<std::string, std::uint32_t> userSessions_;
};

// logind's PrepareForSleep(false) on the system bus; without a bus its descriptor never
// becomes ready.
class ResumeWatch {
  public:
    ResumeWatch();
    ~ResumeWatch();
    ResumeWatch(const ResumeWatch&) = delete;
    ResumeWatch& operator=(const ResumeWatch&) = delete;
    int fd() const;
    // True when a resume was signalled since the last read.
    bool Read();

  private:
    struct Bus;
    std::unique_ptr<Bus> bus_;
};

// sd_notify: READY, STOPPING and STATUS lines for the state; nothing without NOTIFY_SOCKET.
void NotifyServiceManager(const SERVICE_STATUS& status);
void NotifyServiceManagerText(const std::string& text);

}  // namespace platform::detail
