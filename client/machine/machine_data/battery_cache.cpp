/*
 * Keeps the data of battery packs 0 and 1 in the registry between gatherings. Load reads name,
 * lot, capacity and id straight from the product key under the local-machine hive. Store writes
 * the same four values through the driver channel's registry helper under the configured key path.
 * Name and lot are stored as fixed-size zero-padded UTF-16 fields, capacity as a DWORD and id as a
 * QWORD, with value names taken per pack from kBatteryCacheNames.
 */
#include "client/machine/machine_data/battery_cache.h"

#include <optional>
#include <utility>
#include <vector>

#include "client/machine/channel/misc_reg.h"
#include "client/settings/settings.h"
#include "common/log.h"
#include "contract/channel/client_writes.h"
#include "platform/byte_order.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace tavrin {
namespace {

using platform::Hive;
using platform::RegAccess;

// A text field of fieldBytes: the text's UTF-16 units followed by zero units up to the end.
std::vector<std::uint8_t> Field(const std::string& text, std::size_t fieldBytes) {
    // At most fieldBytes / 2 - 1 units are kept, so a zero unit always ends the field: a 30-byte
    // name field holds 14 units followed by at least 2 zero bytes.
    std::vector<std::uint8_t> bytes =
        platform::ToUtf16LeBytes(platform::TruncateUtf16(text, fieldBytes / 2 - 1), false);
    bytes.resize(fieldBytes, 0);
    return bytes;
}

// Reads a cached text of at most fieldBytes. A text that fills the whole field without a zero
// unit keeps one character less, as the field must stay terminated.
std::optional<std::string> CachedText(const platform::RegKey& key, const char* name,
                                      std::size_t fieldBytes) {
    platform::RegValue value;
    // An empty value, a non-text type or data longer than the field counts as absent, so Load
    // gives up on the whole pack.
    if (key.QueryValue(name, value) != platform::ERROR_SUCCESS ||
        !platform::IsRegTextType(value.type) || value.data.empty() ||
        value.data.size() > fieldBytes)
        return std::nullopt;
    return platform::TruncateUtf16(platform::FromUtf16LeBytes(value.data), fieldBytes / 2 - 1);
}

template <typename T>
std::optional<T> CachedNumber(const platform::RegKey& key, const char* name, std::uint32_t type) {
    platform::RegValue value;
    // Both the registry type and the exact width must match, so a 4-byte value under the QWORD id
    // name is refused rather than widened.
    if (key.QueryValue(name, value) != platform::ERROR_SUCCESS || value.type != type ||
        value.data.size() != sizeof(T))
        return std::nullopt;
    return platform::LoadLe<T>(value.data.data());
}

}  // namespace

RegistryBatteryCache::RegistryBatteryCache(MiscCommon::CMiscCommon* channel, std::string regKeyPath)
    : channel_(channel), regKeyPath_(std::move(regKeyPath)) {}

void RegistryBatteryCache::Load(int index, BATTERY_INFO& battery) {
    orvanta::Log("GetBatteryInfoFromReg entered batt:%d", index);
    // The index also selects the row of kBatteryCacheNames, so only 0 and 1 are accepted.
    if (index < 0 || index > 1)
        return;
    const auto& names = tavrin::channel::kBatteryCacheNames[index];
    platform::RegKey key;
    const bool opened = platform::RegOpenKey(Hive::LocalMachine, kProductKey, RegAccess::Read,
                                             key) == platform::ERROR_SUCCESS;
    // A key that cannot be opened is reported as a failed name read.
    const auto name = opened ? CachedText(key, names.name, kBatteryNameFieldBytes) : std::nullopt;
    if (!name) {
        orvanta::Log("get batteryName failed");
        return;
    }
    const auto lot = CachedText(key, names.lot, kBatteryLotFieldBytes);
    if (!lot) {
        orvanta::Log("get batteryLot failed");
        return;
    }
    const auto capacity = CachedNumber<std::uint32_t>(key, names.capacity, platform::REG_DWORD);
    if (!capacity) {
        orvanta::Log("get batteryCapacity failed");
        return;
    }
    const auto id = CachedNumber<std::uint64_t>(key, names.id, platform::REG_QWORD);
    if (!id) {
        orvanta::Log("get batteryId failed");
        return;
    }
    // A restored pack is marked not present, as its data come from the registry rather than from
    // the hardware.
    battery.batteryId = *id;
    battery.batteryCapacity = *capacity;
    battery.batteryName = *name;
    battery.batteryLot = *lot;
    battery.bPresent = false;
}

void RegistryBatteryCache::Store(int index, const BATTERY_INFO& battery) {
    orvanta::Log("SetBatteryInfoToReg entered batt:%d", index);
    // A null channel or an index other than 0 or 1 writes nothing.
    if (channel_ == nullptr || index < 0 || index > 1)
        return;
    const auto& names = tavrin::channel::kBatteryCacheNames[index];
    const char* appKey = regKeyPath_.c_str();
    orvanta::Log("appKey: %s", appKey);
    MiscCommon::CMiscReg reg(channel_);
    // The key is created only when missing, and a failed creation stops before any value is
    // written.
    if (!reg.KeyExists(appKey) && !reg.CreateKey(appKey)) {
        orvanta::Log("CreateKey appKey %d failed", static_cast<int>(platform::GetLastError()));
        return;
    }
    const auto name = Field(battery.batteryName, kBatteryNameFieldBytes);
    if (!reg.SetString(appKey, names.name, name.data(), static_cast<std::uint32_t>(name.size()))) {
        orvanta::Log("set batteryName failed");
        return;
    }
    const auto lot = Field(battery.batteryLot, kBatteryLotFieldBytes);
    if (!reg.SetString(appKey, names.lot, lot.data(), static_cast<std::uint32_t>(lot.size()))) {
        orvanta::Log("set batteryLot failed");
        return;
    }
    // Writes stop at the first failure, leaving the values written before it beside older ones;
    // Load later reads whatever set is there.
    if (!reg.SetDword(appKey, names.capacity, battery.batteryCapacity)) {
        orvanta::Log("set batteryCapacity failed");
        return;
    }
    if (!reg.SetQword(appKey, names.id, battery.batteryId))
        orvanta::Log("set batteryId failed");
}

}  // namespace tavrin
