#pragma once
// The platform daemon's request dispatch: the outer I/O control codes, capsules with their inner
// services, the identity record and the injected faults of the machine profile.
#include <cstdint>

#include "common/log.h"
#include "driver/channel_server.h"
#include "driver/limited_log.h"
#include "driver/misc_functions.h"
#include "driver/profile.h"
#include "driver/registry_service.h"
#include "platform/device_server.h"

namespace orvanta::driver {

class PlatformDriver {
  public:
    PlatformDriver(MachineProfile profile, tavrin::channel::ChannelSecrets secrets, DiagLog& log);

    platform::IoReply Handle(std::uint64_t connection, const platform::IoRequest& request);
    void ConnectionClosed(std::uint64_t connection);

    const MachineProfile& profile() const { return profile_; }
    // Sessions of all handles, finished or not.
    std::size_t SessionCount() { return channel_.SessionCount(); }

  private:
    platform::IoReply Capsule(std::uint64_t connection, const platform::IoRequest& request);
    platform::IoReply Identity(const platform::IoRequest& request) const;

    MachineProfile profile_;
    DiagLog& log_;
    ChannelServer channel_;
    MiscFunctions misc_;
    RegistryService registry_;
    LimitedLog refusals_{log_, "refused requests"};
    LimitedLog handshakes_{log_, "handshake and session lines"};
};

}  // namespace orvanta::driver
