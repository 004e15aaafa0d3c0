#pragma once
// The batteries the system reports (the Linux power-supply class under the system root), in
// name order: the counterpart of the Windows battery class driver's interfaces.
#include <cstdint>
#include <optional>

namespace platform {

struct BatteryInformation {
    std::uint32_t designedCapacity = 0;  // mWh
    bool relativeCapacity = false;       // the battery reports no energy, only charge
};

// The battery at that ordinal; nullopt when there is none or it cannot be read.
[[nodiscard]] std::optional<BatteryInformation> QueryBatteryInformation(unsigned ordinal);

}  // namespace platform
