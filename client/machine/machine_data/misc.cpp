/*
 * Gathers the machine's model, serial number, BIOS and controller versions, and the identity,
 * capacity and lot of battery packs 0 and 1, into a PC_INFO, reading most values through the
 * driver channel. GetPcInfo runs the machine steps in a fixed order and returns false at the first
 * one that fails. The controller type it reads decides whether the controller version and battery
 * identity come from dedicated channel calls (H8) or from raw M306K register reads. A pack whose
 * identity cannot be read is restored from the BatteryCache, and each pack that was read is stored
 * back into it after pack A's registry overrides are applied.
 */
#include "client/machine/machine_data/misc.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "client/settings/settings.h"
#include "common/log.h"
#include "platform/battery.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace tavrin {
namespace {

using MiscCommon::CMiscCommon;
using MiscCommon::MISC_SUCCESS;

constexpr std::size_t kModelBufferBytes = 100;
constexpr std::size_t kOverrideModelBytes = 200;
constexpr std::size_t kOverrideNameBytes = 30;

// Bytes up to the first zero, each byte one character, as the firmware's text is widened.
std::string Widen(const std::uint8_t* bytes, std::size_t count, std::size_t maxChars) {
    std::u16string units;
    // Each byte becomes one UTF-16 unit of the same value, so bytes above 0x7F land in the Latin-1
    // range; reading stops at count, at the first zero or after maxChars units.
    for (std::size_t i = 0; i < count && bytes[i] != 0 && units.size() < maxChars; ++i)
        units.push_back(bytes[i]);
    return platform::Utf16ToUtf8(units);
}

// Text of an override value whatever its type, kept terminated within a field of maxChars.
std::string OverrideText(const platform::RegValue& value, std::size_t maxChars) {
    // The data is decoded as UTF-16LE even for a non-text value, so the override applies whatever
    // type was stored.
    return platform::TruncateUtf16(platform::FromUtf16LeBytes(value.data), maxChars);
}

// Register addresses of one pack's serial word, date word and name bytes in an M306K controller;
// row 0 is pack A, row 1 pack B.
struct M306KLayout {
    std::uint8_t serialHigh, serialLow, dateHigh, dateLow, nameFirst, nameLast;
};
constexpr M306KLayout kM306KLayouts[2] = {{0x9B, 0x9A, 0x7B, 0x7A, 0x8C, 0x97},
                                          {0xDF, 0xDE, 0xBF, 0xBE, 0xD0, 0xDB}};

bool ReadRegister(CMiscCommon& channel, std::uint8_t reg, std::uint8_t& value) {
    // Status starts non-zero, so only a call that returns MISC_SUCCESS and sets the status to 0
    // counts as a read.
    std::uint8_t status = 0xFF;
    return channel.ReadEcM306K(&status, reg, &value) == MISC_SUCCESS && status == 0;
}

// Model step: the long form when there is one, with "-" put at index 2 when missing.
bool ReadModel(CMiscCommon& channel, PC_INFO& info) {
    std::array<std::uint8_t, kModelBufferBytes> buffer{};
    // In: the buffer size; out: the length the driver reports, which bounds the copy below
    // together with the first zero byte.
    std::uint32_t length = kModelBufferBytes;
    const std::uint32_t result = channel.GetModelNumber(1, buffer.data(), &length);
    if (result != MISC_SUCCESS) {
        orvanta::Log("CMisc::GetModelNumber(Model) failed (%d)", static_cast<int>(result));
        return false;
    }
    std::string model;
    for (std::uint32_t i = 0; i < length && buffer[i] != 0; ++i)
        model.push_back(static_cast<char>(buffer[i]));
    // A dash is inserted at index 2 unless one is already there: "AB123" becomes "AB-123", "AB"
    // becomes "AB-", and a one-character model stays as it is.
    if (model.size() < 3 || model[2] != '-') {
        if (model.size() >= 2)
            model.insert(2, "-");
    }
    orvanta::Log("Model = %s", model.c_str());
    info.szModel =
        Widen(reinterpret_cast<const std::uint8_t*>(model.data()), model.size(), kModelChars);
    return true;
}

void ApplyModelOverride(PC_INFO& info) {
    const auto value = ReadRegValue(platform::Hive::LocalMachine, kProductKey, kOverrideModel,
                                    kOverrideModelBytes);
    if (!value)
        return;
    // The override replaces the driver's model whenever a value is present, but it is logged only
    // when its type is a text type.
    info.szModel = OverrideText(*value, kModelChars);
    if (platform::IsRegTextType(value->type))
        orvanta::Log("Model **OVERRIDDEN** %s", info.szModel.c_str());
}

bool ReadSerial(CMiscCommon& channel, PC_INFO& info) {
    std::array<std::uint8_t, 8> buffer{};
    std::uint32_t length = 8;
    const std::uint32_t result = channel.GetModelNumber(2, buffer.data(), &length);
    if (result != MISC_SUCCESS) {
        orvanta::Log("CMisc::GetModelNumber(Serial) failed (%d)", static_cast<int>(result));
        return false;
    }
    // Bytes 5 to 7 form a little-endian 24-bit number printed with at least five digits: 0x39 0x30
    // 0x00 gives "12345" and 0x07 0x00 0x00 gives "00007"; the first five bytes are the text
    // prefix.
    const std::uint32_t number = buffer[5] | buffer[6] << 8 | buffer[7] << 16;
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%05d", static_cast<int>(number));
    info.szSerialNo = Widen(buffer.data(), 5, 5) + digits;
    orvanta::Log("Model = %s", info.szModel.c_str());
    orvanta::Log("Serial No = %s", info.szSerialNo.c_str());
    return true;
}

bool ReadBios(CMiscCommon& channel, PC_INFO& info) {
    std::array<std::uint8_t, 5> buffer{};
    std::uint32_t length = 5;
    const std::uint32_t result = channel.GetModelNumber(3, buffer.data(), &length);
    if (result != MISC_SUCCESS) {
        orvanta::Log("GetModelNumber(BIOS Ver) failed (%d)", static_cast<int>(result));
        return false;
    }
    if (!info.BiosVersion.fromBIOS(buffer.data())) {
        orvanta::Log("CVoxaVersion::fromBIOS failed");
        return false;
    }
    return true;
}

bool ReadControllerVersion(CMiscCommon& channel, PC_INFO& info) {
    if (info.EcType == kEcTypeH8) {
        std::uint8_t status = 0xFF;
        std::array<std::uint8_t, 5> version{};
        if (channel.GetECVersion(&status, version) != MISC_SUCCESS || status != 0) {
            orvanta::Log("CMisc::GetECVersion failed");
            return false;
        }
        if (!info.EcVersion.fromBIOS(version.data())) {
            orvanta::Log("CVoxaVersion::fromBIOS (H8 EC Ver) failed");
            return false;
        }
        return true;
    }
    // Registers that are not read stay 0, so fromEC always receives five values.
    std::uint8_t r[5] = {0, 0, 0, 0, 0};
    const std::uint8_t regs[5] = {0xFF, 0xFE, 0xFD, 0xFB, 0xFA};
    for (int i = 0; i < 5; ++i) {
        // Registers 0xFB and 0xFA only count when 0xFF is not 0.
        if (i >= 3 && r[0] == 0)
            break;
        if (!ReadRegister(channel, regs[i], r[i])) {
            orvanta::Log("CMisc::ReadEcM306K (0x%02X) failed", regs[i]);
            return false;
        }
    }
    if (!info.EcVersion.fromEC(r[0], r[1], r[2], r[3], r[4])) {
        orvanta::Log("CVoxaVersion::fromEC failed");
        return false;
    }
    return true;
}

void ApplyBatteryOverrides(BATTERY_INFO& battery) {
    if (const auto name = ReadRegValue(platform::Hive::LocalMachine, kProductKey, kOverrideB1Name,
                                       kOverrideNameBytes)) {
        battery.batteryName = OverrideText(*name, kBatteryNameChars);
        if (platform::IsRegTextType(name->type))
            orvanta::Log("Battery 1 name ** OVERRIDDEN ** %s", battery.batteryName.c_str());
    }
    if (const auto capacity = ReadOverrideB1Cap()) {
        battery.batteryCapacity = *capacity;
        orvanta::Log("Battery 1 capacity ** OVERRIDDEN ** %lu",
                     static_cast<unsigned long>(*capacity));
    }
    if (const auto id = ReadOverrideB1Id()) {
        battery.batteryId = *id;
        orvanta::Log("Battery 1 id ** OVERRIDDEN ** %" PRIu64, *id);
    }
}

}  // namespace

bool ReadEcWord(CMiscCommon& channel, std::uint8_t high, std::uint8_t low, std::uint16_t& value) {
    std::uint8_t h = 0;
    std::uint8_t l = 0;
    if (!ReadRegister(channel, high, h) || !ReadRegister(channel, low, l))
        return false;
    // High byte first: h = 0x12 and l = 0x34 give 0x1234; value is left unchanged when either read
    // fails.
    value = static_cast<std::uint16_t>(h * 256 + l);
    return true;
}

bool ReadBatteryIdentity(CMiscCommon& channel, std::uint8_t ecType, int index, std::string& name,
                         std::uint64_t& id) {
    if (index < 0 || index > 1)
        return false;
    std::uint32_t serial = 0;
    std::uint32_t yy = 0, month = 0, day = 0;
    std::string bytes;
    if (ecType == kEcTypeH8) {
        const auto i = static_cast<std::uint16_t>(index);
        std::uint8_t status = 0xFF;
        std::uint16_t s = 0;
        // A zero serial, a zero year or an empty name means no readable pack, which sends
        // GetPcInfo to the cache.
        if (channel.GetBatterySerial(&status, i, &s) != MISC_SUCCESS || status != 0 || s == 0)
            return false;
        orvanta::SYSTEMTIME date;
        if (channel.GetBatteryDate(&status, i, &date) != MISC_SUCCESS || status != 0 ||
            date.wYear == 0)
            return false;
        std::array<std::uint8_t, 13> n{};
        if (channel.GetBatteryName(&status, i, n) != MISC_SUCCESS || status != 0 || n[0] == 0)
            return false;
        serial = s;
        yy = date.wYear % 100u;
        month = date.wMonth;
        day = date.wDay;
        for (std::size_t k = 0; k < 12 && n[k] != 0; ++k)
            bytes.push_back(static_cast<char>(n[k]));
    } else {
        const M306KLayout& l = kM306KLayouts[index];
        std::uint16_t s = 0;
        std::uint16_t d = 0;
        if (!ReadEcWord(channel, l.serialHigh, l.serialLow, s) || s == 0)
            return false;
        if (!ReadEcWord(channel, l.dateHigh, l.dateLow, d) || d == 0)
            return false;
        serial = s;
        // The date word packs years since 1980 in bits 9 to 15, the month in bits 5 to 8 and the
        // day in bits 0 to 4: 0x4A2F gives year 37 (2017, so yy = 17), month 1 and day 15.
        yy = ((d >> 9) + 1980u) % 100u;
        month = (d >> 5) & 15u;
        day = d & 31u;
        // The name runs from nameFirst to nameLast and ends early at a zero byte or at 14
        // characters; any failed register read drops the whole identity.
        for (unsigned reg = l.nameFirst; reg <= l.nameLast && bytes.size() < kBatteryNameChars;
             ++reg) {
            std::uint8_t c = 0;
            if (!ReadRegister(channel, static_cast<std::uint8_t>(reg), c))
                return false;
            if (c == 0)
                break;
            bytes.push_back(static_cast<char>(c));
        }
    }
    name =
        Widen(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), kBatteryNameChars);
    // The id is the decimal digits YYMMDDSSSSS: yy 17, month 1, day 15 and serial 4660 give
    // 17011504660; a 16-bit serial always fits the five low digits.
    id = ((std::uint64_t{yy} * 100 + month) * 100 + day) * 100000 + serial;
    return true;
}

bool ReadBatteryCapacity(int index, std::uint32_t& capacity) {
    if (index < 0)
        return false;
    const auto info = platform::QueryBatteryInformation(static_cast<unsigned>(index));
    // A missing battery, or one that reports a relative capacity, leaves capacity unchanged.
    if (!info || info->relativeCapacity)
        return false;
    capacity = info->designedCapacity;
    return true;
}

bool CMisc::GetPcInfo(CMiscCommon& channel, PC_INFO& info, BatteryCache& cache) {
    if (!ReadModel(channel, info))
        return false;
    ApplyModelOverride(info);
    if (!ReadSerial(channel, info))
        return false;
    if (!ReadBios(channel, info))
        return false;

    std::uint8_t status = 0xFF;
    std::uint8_t kind = kEcTypeUnknown;
    info.EcType =
        channel.GetECType(&status, &kind) == MISC_SUCCESS && status == 0 ? kind : kEcTypeUnknown;
    if (!ReadControllerVersion(channel, info))
        return false;

    for (int index = 0; index < 2; ++index) {
        BATTERY_INFO& battery = info.Battery[static_cast<std::size_t>(index)];
        std::string name;
        std::uint64_t id = 0;
        if (!ReadBatteryIdentity(channel, info.EcType, index, name, id)) {
            battery.bPresent = false;
            // The pack is marked absent before Load, which keeps it absent even when the cache
            // restores the other fields.
            cache.Load(index, battery);
            continue;
        }
        battery.batteryName = name;
        battery.batteryId = id;
        battery.bPresent = true;
        // The result is ignored, so a capacity that cannot be read keeps its earlier value, 0 for
        // a new PC_INFO.
        ReadBatteryCapacity(index, battery.batteryCapacity);
        std::uint8_t lot[5] = {0, 0, 0, 0, 0};
        std::uint16_t lotLength = 5;
        if (channel.GetBatteryLot(&status, static_cast<std::uint16_t>(index), &lotLength, lot) ==
                MISC_SUCCESS &&
            status == 0) {
            // lotLength is not consulted: all five bytes are widened, up to the first zero and at
            // most 4 characters.
            battery.batteryLot = Widen(lot, 5, kBatteryLotChars);
        } else {
            battery.batteryLot = "!";
        }
        // Overrides exist only for pack A and are applied before Store, so the cache keeps the
        // overridden values.
        if (index == 0)
            ApplyBatteryOverrides(battery);
        cache.Store(index, battery);
    }
    return true;
}

}  // namespace tavrin
