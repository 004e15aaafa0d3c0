/*
 * Reads and writes per-notice state through the driver's registry channel, under keys built from
 * the application key, case id, item id and pack A's battery id. Read and close live under the
 * battery key, while agreement and previous info live under the case key, so items of one case
 * share them. Reads never create keys, and writes create the key chain first. Battery caching goes
 * through RegistryBatteryCache under the same application path.
 */
#include "client/state/state_store.h"

#include <algorithm>
#include <cinttypes>
#include <span>
#include <vector>

#include "client/machine/channel/misc_reg.h"
#include "common/log.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace tavrin {
namespace {

// Each key path is cut to this many UTF-16 characters.
constexpr std::size_t kPathChars = 259;
// The PreviousInfo buffer size in bytes.
constexpr std::uint32_t kPreviousInfoBytes = 4100;

std::string Cut(const std::string& path) {
    return platform::TruncateUtf16(path, kPathChars);
}

}  // namespace

StateKeys BuildStateKeys(const APP_CONTEXT& ctx, const RSS_ITEM& item) {
    StateKeys k;
    k.appKey = Cut(ctx.szRegKeyPath);
    // For example, application key K, case 7, item 12 and battery 0 give K\7, K\7\12 and K\7\12\0.
    k.caseKey = Cut(k.appKey + "\\" + std::to_string(item.dwCaseId));
    k.itemKey = Cut(k.caseKey + "\\" + std::to_string(item.dwId));
    // The state belongs to the pack in slot A; "0" when it has no identifier.
    k.batteryKey = Cut(k.itemKey + "\\" + std::to_string(ctx.pcInfo.Battery[0].batteryId));
    return k;
}

void GetStateFlagsFromReg(APP_CONTEXT* pctx, RSS_ITEM* item) {
    orvanta::Log("GetStateFlagsFromReg entered");
    if (pctx == nullptr)
        return;
    // A null item falls back to the current item. With neither, nothing is read.
    if (item == nullptr)
        item = pctx->pCurrentItem;
    if (item == nullptr)
        return;
    const StateKeys k = BuildStateKeys(*pctx, *item);
    orvanta::Log("batteryKey: %s", k.batteryKey.c_str());
    MiscCommon::CMiscReg reg(pctx->pMiscCommon.get());
    std::uint32_t value = 0;
    if (reg.QueryDword(k.batteryKey.c_str(), "read", &value))
        item->dwRead = value;
    else
        orvanta::Log("get read failed");
    // Each query starts from zero. A failed query leaves the item's field unchanged.
    value = 0;
    if (reg.QueryDword(k.batteryKey.c_str(), "close", &value))
        item->dwClose = value;
    else
        orvanta::Log("get close failed");
    value = 0;
    if (reg.QueryDword(k.caseKey.c_str(), "SendAgreement", &value))
        item->dwSendAgreement = value;
    else
        orvanta::Log("get agreement failed");
    std::vector<std::uint8_t> buffer(kPreviousInfoBytes, 0);
    std::uint32_t size = kPreviousInfoBytes;
    if (reg.QueryPreviousInfo(k.caseKey.c_str(), buffer.data(), &size)) {
        item->pszPreviousInfo =
            platform::FromUtf16LeBytes(std::span(buffer).first(std::min(size, kPreviousInfoBytes)));
    } else {
        orvanta::Log("get previousInfo failed");
    }
}

void SetStateFlagsToReg(APP_CONTEXT* pctx) {
    orvanta::Log("SetStateFlagsToReg entered");
    if (pctx == nullptr || pctx->pCurrentItem == nullptr)
        return;
    const RSS_ITEM& item = *pctx->pCurrentItem;
    const StateKeys k = BuildStateKeys(*pctx, item);
    orvanta::Log("batteryKey: %s", k.batteryKey.c_str());
    MiscCommon::CMiscReg reg(pctx->pMiscCommon.get());
    const std::pair<const std::string*, const char*> keys[] = {
        {&k.appKey, "CreateKey appKey %d failed"},
        {&k.caseKey, "CreateKey caseKey %d failed"},
        {&k.itemKey, "CreateKey itemKey %d failed"},
        {&k.batteryKey, "CreateKey batteryKey %d failed"}};
    // Keys are checked and created parent first. The first one that cannot be created stops the
    // call before any value is written.
    for (const auto& [path, failure] : keys) {
        if (!reg.KeyExists(path->c_str()) && !reg.CreateKey(path->c_str())) {
            orvanta::Log(failure, static_cast<int>(platform::GetLastError()));
            return;
        }
    }
    if (!reg.SetDword(k.batteryKey.c_str(), "read", item.dwRead))
        orvanta::Log("set read failed");
    if (!reg.SetDword(k.batteryKey.c_str(), "close", item.dwClose))
        orvanta::Log("set close failed");
    if (!reg.SetDword(k.caseKey.c_str(), "SendAgreement", item.dwSendAgreement))
        orvanta::Log("set agreement failed");
    // PreviousInfo is written with its terminator only when the item has one. Otherwise the stored
    // value is left alone.
    if (item.pszPreviousInfo) {
        const auto text = platform::ToUtf16LeBytes(*item.pszPreviousInfo, true);
        if (!reg.SetString(k.caseKey.c_str(), "PreviousInfo", text.data(),
                           static_cast<std::uint32_t>(text.size())))
            orvanta::Log("set previous pc info failed");
    }
}

void GetBatteryInfoFromReg(APP_CONTEXT* pctx, int index) {
    // Only packs 0 and 1 exist. Any other index does nothing.
    if (pctx == nullptr || index < 0 || index > 1)
        return;
    RegistryBatteryCache(pctx->pMiscCommon.get(), pctx->szRegKeyPath)
        .Load(index, pctx->pcInfo.Battery[static_cast<std::size_t>(index)]);
}

void SetBatteryInfoToReg(APP_CONTEXT* pctx, int index) {
    if (pctx == nullptr || index < 0 || index > 1)
        return;
    RegistryBatteryCache(pctx->pMiscCommon.get(), pctx->szRegKeyPath)
        .Store(index, pctx->pcInfo.Battery[static_cast<std::size_t>(index)]);
}

}  // namespace tavrin
