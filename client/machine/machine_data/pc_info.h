#pragma once
// PC_INFO: the machine's identity and the data of battery packs A and B, gathered from the
// platform driver, the battery class and the registry overrides.
#include <array>
#include <cstdint>
#include <string>

#include "client/machine/versions/voxa_version.h"

namespace tavrin {

inline constexpr std::size_t kModelChars = 99;        // of a 100-unit field
inline constexpr std::size_t kBatteryNameChars = 14;  // of a 15-unit field
inline constexpr std::size_t kBatteryLotChars = 4;    // of a 5-unit field
inline constexpr std::uint8_t kEcTypeH8 = 3;
inline constexpr std::uint8_t kEcTypeUnknown = 255;

struct BATTERY_INFO {
    std::uint64_t batteryId = 0;
    std::uint32_t batteryCapacity = 0;  // designed capacity in mWh; 0 until known
    std::string batteryName;            // at most 14 characters
    std::string batteryLot;             // at most 4 characters; "!" when it could not be read
    bool bPresent = false;              // read from the hardware in this gathering
};

struct PC_INFO {
    std::string szModel;
    std::string szSerialNo;
    CVoxaVersion BiosVersion;
    CVoxaVersion EcVersion;
    std::uint8_t EcType = kEcTypeUnknown;
    std::array<BATTERY_INFO, 2> Battery;  // pack A, pack B
};

}  // namespace tavrin
