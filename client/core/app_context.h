#pragma once
// APP_CONTEXT: the client's application context, created at start-up and reached by every part
// of the client through one pointer (pctx). It owns the driver channel and holds the machine
// data, the run state and the paths of the run.
#include <cstdint>
#include <memory>
#include <string>

#include "client/core/settings.h"
#include "client/feed/rss_item.h"
#include "client/machine/channel/misc_common.h"
#include "client/machine/machine_data/pc_info.h"

namespace tavrin {

struct APP_CONTEXT {
    // The product key in the native registry view, used for writes through the driver.
    std::string szRegKeyPath = kNativeRegKeyPath;
    // The open driver channel, owned by the context.
    std::unique_ptr<MiscCommon::CMiscCommon> pMiscCommon;
    PC_INFO pcInfo;
    // The items read from the feed, and the walk over them.
    RSS_ITEMS pItems;
    RSS_ITEM* pCurrentItem = nullptr;
    std::int32_t nCurrentItem = -1;
};

}  // namespace tavrin
