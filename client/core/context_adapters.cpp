/*
 * Both functions pass context fields to the narrow steps and store the results back in the
 * context.
 */
#include "client/core/context_adapters.h"

#include "client/machine/machine_data/battery_cache.h"
#include "client/machine/machine_data/misc.h"
#include "client/selection/item_selection.h"
#include "client/state/state_store.h"

namespace tavrin {

bool GetPcInfo(APP_CONTEXT* pctx) {
    if (pctx == nullptr || !pctx->pMiscCommon)
        return false;
    // The battery cache lives only for this call and works through the context's channel and
    // registry key.
    RegistryBatteryCache cache(pctx->pMiscCommon.get(), pctx->szRegKeyPath);
    return CMisc::GetPcInfo(*pctx->pMiscCommon, pctx->pcInfo, cache);
}

RSS_ITEM* GetNextItem(APP_CONTEXT* pctx) {
    if (pctx == nullptr)
        return nullptr;
    // Builds a temporary item holding only the two ids, so GetStateFlagsFromReg reads the stored
    // close flag of another item.
    const auto closeState = [pctx](std::uint32_t caseId, std::uint32_t itemId) {
        RSS_ITEM other;
        other.dwId = itemId;
        other.dwCaseId = caseId;
        GetStateFlagsFromReg(pctx, &other);
        return other.dwClose;
    };
    const bool hadItems = !pctx->pItems.empty();
    RSS_ITEM* item = SelectNextItem(pctx->pItems, pctx->nCurrentItem, pctx->pcInfo, closeState);
    // With an empty item list, pCurrentItem keeps its old value.
    if (hadItems)
        pctx->pCurrentItem = item;
    return item;
}

}  // namespace tavrin
