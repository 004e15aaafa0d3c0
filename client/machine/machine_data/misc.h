#pragma once
// CMisc: gathers the machine's identity and both battery packs into PC_INFO, from the platform
// driver, the battery class and the registry overrides, with the battery cache for packs that
// cannot be read now.
#include <cstdint>
#include <string>

#include "client/core/app_context.h"

namespace tavrin {

class CMisc {
public:
    // The gathering; false when the model, serial number, BIOS or controller version cannot be
    // read (PC_INFO then keeps what the earlier steps wrote).
    static bool GetPcInfo(APP_CONTEXT* pctx);
};

// Serial number, manufacture date and name of one pack (index 0 or 1) by controller kind.
bool ReadBatteryIdentity(MiscCommon::CMiscCommon& channel, std::uint8_t ecType, int index, std::string& name,
                         std::uint64_t& id);
// The designed capacity (mWh) of the battery at that ordinal; false for a relative capacity.
bool ReadBatteryCapacity(int index, std::uint32_t& capacity);
// Two M306K controller registers, high first, as one word.
bool ReadEcWord(MiscCommon::CMiscCommon& channel, std::uint8_t high, std::uint8_t low, std::uint16_t& value);

}  // namespace tavrin
