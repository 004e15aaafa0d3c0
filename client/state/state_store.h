#pragma once
// The notice state store: per-notice read, close, agreement and previous-info values and the
// cache of the two battery packs, kept in the machine key through the platform driver.
#include "client/context/app_context.h"
#include "client/machine/machine_data/battery_cache.h"

namespace tavrin {

// Loads "read", "close", "SendAgreement" and "PreviousInfo" into the item (the current item when
// item is null). Only dwCaseId and dwId of the item are needed; a value that cannot be read
// leaves its field as it is. Never creates keys.
void GetStateFlagsFromReg(APP_CONTEXT* pctx, RSS_ITEM* item);
// Writes the current item's four values, creating missing keys first; nothing is written when a
// key cannot be created.
void SetStateFlagsToReg(APP_CONTEXT* pctx);

// The key paths of an item's state, each cut to 259 characters.
struct StateKeys {
    std::string appKey, caseKey, itemKey, batteryKey;
};
StateKeys BuildStateKeys(const APP_CONTEXT& ctx, const RSS_ITEM& item);

// Restores a pack's BATTERY_INFO (index 0 = A, 1 = B) from the cache when all four cached
// values can be read; otherwise leaves it exactly as it was. Reads the hive directly.
void GetBatteryInfoFromReg(APP_CONTEXT* pctx, int index);
// Stores a pack's BATTERY_INFO in the cache through the driver.
void SetBatteryInfoToReg(APP_CONTEXT* pctx, int index);

}  // namespace tavrin
