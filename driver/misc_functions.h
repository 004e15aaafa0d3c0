#pragma once
// The misc functions the platform daemon answers inside capsules: controller version and kind,
// controller registers, and the battery packs' date, name, serial and lot.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/profile.h"
#include "platform/device_server.h"

namespace orvanta::driver {

class MiscFunctions {
  public:
    explicit MiscFunctions(const MachineProfile& profile)
        : profile_(profile), busyLeft_(profile.faults.miscBusyAnswers) {}

    // Answers one packet; the reply is the packet with its status and results, outCapacity long.
    platform::IoReply Serve(std::span<const std::uint8_t> packet, std::uint32_t outCapacity);
    // How many packets were answered "busy" (for the daemon's log).
    std::uint32_t busyAnswered() const { return busyAnswered_; }

  private:
    std::uint8_t Answer(std::uint16_t function, std::span<const std::uint8_t> in,
                        std::vector<std::uint8_t>& out);

    const MachineProfile& profile_;
    std::atomic<std::uint32_t> busyLeft_;
    std::atomic<std::uint32_t> busyAnswered_{0};
};

}  // namespace orvanta::driver
