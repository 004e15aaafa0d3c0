#pragma once
// The battery cache of the machine-data gathering, kept in the machine key: read from the hive
// directly, written through the driver channel.
#include <cstddef>
#include <string>

#include "client/machine/channel/misc_common.h"
#include "client/machine/machine_data/misc.h"

namespace tavrin {

class RegistryBatteryCache final : public BatteryCache {
  public:
    // Writes go through channel under regKeyPath (the product key in the native view).
    RegistryBatteryCache(MiscCommon::CMiscCommon* channel, std::string regKeyPath);
    void Load(int index, BATTERY_INFO& battery) override;
    void Store(int index, const BATTERY_INFO& battery) override;

  private:
    MiscCommon::CMiscCommon* channel_;
    std::string regKeyPath_;
};

// The stored forms of the cached name and lot: the whole UTF-16 field, zero-padded.
inline constexpr std::size_t kBatteryNameFieldBytes = 30;
inline constexpr std::size_t kBatteryLotFieldBytes = 10;

}  // namespace tavrin
