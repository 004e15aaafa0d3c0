/*
 * Places the debug log in the documents folder, or uses the bare relative name when no documents
 * folder is known. It opens the log only when DebugLogMain is 1.
 */
#include "client/settings/client_log.h"

#include "client/settings/settings.h"
#include "common/log.h"
#include "platform/paths.h"

namespace tavrin {

std::filesystem::path ClientLogPath() {
    const auto documents = platform::DocumentsFolder();
    return documents ? *documents / "tkdebug.log" : std::filesystem::path("tkdebug.log");
}

bool OpenClientLog() {
    if (!DebugLogEnabled())
        return false;
    return orvanta::ProcessLog().OpenFile(ClientLogPath(), true);
}

}  // namespace tavrin
