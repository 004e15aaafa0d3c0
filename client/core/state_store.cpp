/*
 * Keeps per-item notice state and the two battery slots' cached data in the registry. Item state
 * lives under a path built from szRegKeyPath, the case ID, the item ID and slot A's battery ID.
 * The read and close flags sit under the battery key, while SendAgreement and PreviousInfo sit
 * under the case key; all of it goes through CMiscReg on pMiscCommon. Battery data for slots A and
 * B is written through CMiscReg under szRegKeyPath as fixed-size, zero-padded UTF-16 fields plus a
 * DWORD and a QWORD. It is read back directly from kProductKey in the local-machine hive, with
 * type and size checks.
 */
#include "client/core/state_store.h"

#include <cinttypes>
#include <algorithm>
#include <span>
#include <vector>

#include "client/machine/channel/misc_reg.h"
#include "common/log.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace tavrin {
namespace {

using platform::Hive;
using platform::RegAccess;

// The value names for one battery slot: index 0 is slot A, index 1 is slot B.
struct CacheNames {
    const char* name;
    const char* lot;
    const char* capacity;
    const char* id;
};
constexpr CacheNames kCacheNames[2] = {{"A-Name", "A-Lot", "A-Capacity", "A-ID"},
                                       {"B-Name", "B-Lot", "B-Capacity", "B-ID"}};

// A text field of fieldBytes: the text's UTF-16 units followed by zero units up to the end.
std::vector<std::uint8_t> Field(const std::string& text, std::size_t fieldBytes) {
    // Keeps at most fieldBytes / 2 - 1 units so at least one zero unit remains. For a 64-byte
    // field that is 31 units (62 bytes), followed by 2 zero bytes from the resize.
    std::vector<std::uint8_t> bytes = platform::ToUtf16LeBytes(platform::TruncateUtf16(text, fieldBytes / 2 - 1), false);
    bytes.resize(fieldBytes, 0);
    return bytes;
}

// Reads a cached text of at most fieldBytes. A text that fills the whole field without a zero
// unit keeps one character less, as the field must stay terminated.
std::optional<std::string> CachedText(const platform::RegKey& key, const char* name, std::size_t fieldBytes) {
    platform::RegValue value;
    // Values that are missing, not text, empty or larger than the field read as absent.
    if (key.QueryValue(name, value) != platform::ERROR_SUCCESS || !platform::IsRegTextType(value.type) ||
        value.data.empty() || value.data.size() > fieldBytes)
        return std::nullopt;
    return platform::TruncateUtf16(platform::FromUtf16LeBytes(value.data), fieldBytes / 2 - 1);
}

// Needs the exact registry type and exactly sizeof(T) bytes, assembled little-endian: 01 02 00 00
// as a DWORD is 0x0201, or 513.
template <typename T>
std::optional<T> CachedNumber(const platform::RegKey& key, const char* name, std::uint32_t type) {
    platform::RegValue value;
    if (key.QueryValue(name, value) != platform::ERROR_SUCCESS || value.type != type || value.data.size() != sizeof(T))
        return std::nullopt;
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T{value.data[i]} << (8 * i));
    return v;
}

// Each key path is cut to this many UTF-16 units.
constexpr std::size_t kPathChars = 259;
constexpr std::uint32_t kPreviousInfoBytes = 4100;

std::string Cut(const std::string& path) { return platform::TruncateUtf16(path, kPathChars); }

}  // namespace

StateKeys BuildStateKeys(const APP_CONTEXT& ctx, const RSS_ITEM& item) {
    StateKeys k;
    k.appKey = Cut(ctx.szRegKeyPath);
    // Each level appends a backslash and a decimal ID: szRegKeyPath X, case 5, item 7 and battery
    // ID 0 give X\5\7\0.
    k.caseKey = Cut(k.appKey + "\\" + std::to_string(item.dwCaseId));
    k.itemKey = Cut(k.caseKey + "\\" + std::to_string(item.dwId));
    // The state belongs to the pack in slot A; "0" when it has no identifier.
    k.batteryKey = Cut(k.itemKey + "\\" + std::to_string(ctx.pcInfo.Battery[0].batteryId));
    return k;
}

void GetStateFlagsFromReg(APP_CONTEXT* pctx, RSS_ITEM* item) {
    orvanta::Log("GetStateFlagsFromReg entered");
    if (pctx == nullptr) return;
    // A null item means the context's current item.
    if (item == nullptr) item = pctx->pCurrentItem;
    if (item == nullptr) return;
    const StateKeys k = BuildStateKeys(*pctx, *item);
    orvanta::Log("batteryKey: %s", k.batteryKey.c_str());
    MiscCommon::CMiscReg reg(pctx->pMiscCommon.get());
    std::uint32_t value = 0;
    // Each flag is read on its own; a failed read only logs and leaves the item's field as it was.
    if (reg.QueryDword(k.batteryKey.c_str(), "read", &value)) item->dwRead = value;
    else orvanta::Log("get read failed");
    value = 0;
    if (reg.QueryDword(k.batteryKey.c_str(), "close", &value)) item->dwClose = value;
    else orvanta::Log("get close failed");
    value = 0;
    if (reg.QueryDword(k.caseKey.c_str(), "SendAgreement", &value)) item->dwSendAgreement = value;
    else orvanta::Log("get agreement failed");
    std::vector<std::uint8_t> buffer(kPreviousInfoBytes, 0);
    // size goes in as the buffer size and comes back as the bytes read. The min keeps the span
    // inside the buffer if more is reported.
    std::uint32_t size = kPreviousInfoBytes;
    if (reg.QueryPreviousInfo(k.caseKey.c_str(), buffer.data(), &size)) {
        item->pszPreviousInfo = platform::FromUtf16LeBytes(std::span(buffer).first(std::min(size, kPreviousInfoBytes)));
    } else {
        orvanta::Log("get previousInfo failed");
    }
}

void SetStateFlagsToReg(APP_CONTEXT* pctx) {
    orvanta::Log("SetStateFlagsToReg entered");
    if (pctx == nullptr || pctx->pCurrentItem == nullptr) return;
    const RSS_ITEM& item = *pctx->pCurrentItem;
    const StateKeys k = BuildStateKeys(*pctx, item);
    orvanta::Log("batteryKey: %s", k.batteryKey.c_str());
    MiscCommon::CMiscReg reg(pctx->pMiscCommon.get());
    const std::pair<const std::string*, const char*> keys[] = {{&k.appKey, "CreateKey appKey %d failed"},
                                                               {&k.caseKey, "CreateKey caseKey %d failed"},
                                                               {&k.itemKey, "CreateKey itemKey %d failed"},
                                                               {&k.batteryKey, "CreateKey batteryKey %d failed"}};
    // Keys are made from the top down, since each one holds the next. The first key that cannot be
    // made stops the whole write before any value is set.
    for (const auto& [path, failure] : keys) {
        if (!reg.KeyExists(path->c_str()) && !reg.CreateKey(path->c_str())) {
            orvanta::Log(failure, static_cast<int>(platform::GetLastError()));
            return;
        }
    }
    // From here on, a failed write is logged and the remaining writes still go ahead.
    if (!reg.SetDword(k.batteryKey.c_str(), "read", item.dwRead)) orvanta::Log("set read failed");
    if (!reg.SetDword(k.batteryKey.c_str(), "close", item.dwClose)) orvanta::Log("set close failed");
    if (!reg.SetDword(k.caseKey.c_str(), "SendAgreement", item.dwSendAgreement)) orvanta::Log("set agreement failed");
    if (item.pszPreviousInfo) {
        const auto text = platform::ToUtf16LeBytes(*item.pszPreviousInfo, true);
        if (!reg.SetString(k.caseKey.c_str(), "PreviousInfo", text.data(), static_cast<std::uint32_t>(text.size())))
            orvanta::Log("set previous pc info failed");
    }
}

void GetBatteryInfoFromReg(APP_CONTEXT* pctx, int index) {
    orvanta::Log("GetBatteryInfoFromReg entered batt:%d", index);
    // Only slots 0 and 1 exist.
    if (pctx == nullptr || index < 0 || index > 1) return;
    const CacheNames& names = kCacheNames[index];
    platform::RegKey key;
    // A key that cannot be opened stays invalid, and reading stops at the name.
    platform::RegOpenKey(Hive::LocalMachine, kProductKey, RegAccess::Read, key);
    const auto name = key.valid() ? CachedText(key, names.name, kBatteryNameFieldBytes) : std::nullopt;
    // The four values are read in order, and the first missing one stops the read. The slot keeps
    // its old data, as nothing is stored until all four have been read.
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
    BATTERY_INFO& battery = pctx->pcInfo.Battery[static_cast<std::size_t>(index)];
    battery.batteryId = *id;
    battery.batteryCapacity = *capacity;
    battery.batteryName = *name;
    battery.batteryLot = *lot;
    // Data loaded from the cache is marked as not present.
    battery.bPresent = false;
}

void SetBatteryInfoToReg(APP_CONTEXT* pctx, int index) {
    orvanta::Log("SetBatteryInfoToReg entered batt:%d", index);
    // Unlike the read, this needs pMiscCommon and writes through CMiscReg under szRegKeyPath
    // rather than kProductKey.
    if (pctx == nullptr || !pctx->pMiscCommon || index < 0 || index > 1) return;
    const CacheNames& names = kCacheNames[index];
    const char* appKey = pctx->szRegKeyPath.c_str();
    orvanta::Log("appKey: %s", appKey);
    MiscCommon::CMiscReg reg(pctx->pMiscCommon.get());
    if (!reg.KeyExists(appKey) && !reg.CreateKey(appKey)) {
        orvanta::Log("CreateKey appKey %d failed", static_cast<int>(platform::GetLastError()));
        return;
    }
    const BATTERY_INFO& battery = pctx->pcInfo.Battery[static_cast<std::size_t>(index)];
    const auto name = Field(battery.batteryName, kBatteryNameFieldBytes);
    // Each field is written at its full fixed size. The first failed write stops the rest, apart
    // from the ID, which comes last.
    if (!reg.SetString(appKey, names.name, name.data(), static_cast<std::uint32_t>(name.size()))) {
        orvanta::Log("set batteryName failed");
        return;
    }
    const auto lot = Field(battery.batteryLot, kBatteryLotFieldBytes);
    if (!reg.SetString(appKey, names.lot, lot.data(), static_cast<std::uint32_t>(lot.size()))) {
        orvanta::Log("set batteryLot failed");
        return;
    }
    if (!reg.SetDword(appKey, names.capacity, battery.batteryCapacity)) {
        orvanta::Log("set batteryCapacity failed");
        return;
    }
    if (!reg.SetQword(appKey, names.id, battery.batteryId)) orvanta::Log("set batteryId failed");
}

}  // namespace tavrin
