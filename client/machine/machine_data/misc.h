#pragma once
// CMisc: gathers the machine's identity and both battery packs into PC_INFO, from the platform
// driver, the battery class and the registry overrides, with the battery cache for packs that
// cannot be read now.
#include <cstdint>
#include <string>

#include "client/machine/channel/misc_common.h"
#include "client/machine/machine_data/pc_info.h"

namespace tavrin {

// Where the data of a pack that cannot be read now is remembered between gatherings.
class BatteryCache {
  public:
    virtual ~BatteryCache() = default;
    // Restores the pack (index 0 = A, 1 = B) when the cache holds all of its data; otherwise
    // leaves it exactly as it was.
    virtual void Load(int index, BATTERY_INFO& battery) = 0;
    virtual void Store(int index, const BATTERY_INFO& battery) = 0;
};

class CMisc {
  public:
    // The gathering; false when the model, serial number, BIOS or controller version cannot be
    // read (PC_INFO then keeps what the earlier steps wrote).
    static bool GetPcInfo(MiscCommon::CMiscCommon& channel, PC_INFO& info, BatteryCache& cache);
};

// Serial number, manufacture date and name of one pack (index 0 or 1) by controller kind.
bool ReadBatteryIdentity(MiscCommon::CMiscCommon& channel, std::uint8_t ecType, int index,
                         std::string& name, std::uint64_t& id);
// The designed capacity (mWh) of the battery at that ordinal; false for a relative capacity.
bool ReadBatteryCapacity(int index, std::uint32_t& capacity);
// Two M306K controller registers, high first, as one word.
bool ReadEcWord(MiscCommon::CMiscCommon& channel, std::uint8_t high, std::uint8_t low,
                std::uint16_t& value);

}  // namespace tavrin
