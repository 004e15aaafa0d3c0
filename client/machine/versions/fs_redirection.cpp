/*
 * Turns WOW64 file-system redirection off and back on through platform functions that are loaded
 * only when NeedsFsRedirection holds; otherwise the object has no switch and Disable fails.
 */
#include "client/machine/versions/fs_redirection.h"

#include <utility>

#include "common/log.h"
#include "platform/last_error.h"

namespace tavrin {

bool NeedsFsRedirection(const CWinVersion& winVersion) {
    return winVersion.ArchCode == kArch64 && winVersion.OsCode != kOsWin2000 &&
           winVersion.OsCode != kOsWinXP;
}

FsRedirection::FsRedirection(const CWinVersion& winVersion) {
    // Without the need, the functions stay empty and wow64_ stays false, so IsWow64 reports false.
    if (!NeedsFsRedirection(winVersion))
        return;
    functions_ = platform::LoadFsRedirectionFunctions();
    wow64_ = platform::RunsUnderWow64();
}

FsRedirection::FsRedirection(const CWinVersion& winVersion,
                             std::optional<platform::FsRedirectionFunctions> functions,
                             bool wow64) {
    if (!NeedsFsRedirection(winVersion))
        return;
    functions_ = std::move(functions);
    wow64_ = wow64;
}

FsRedirection::~FsRedirection() {
    Revert();
}

bool FsRedirection::Disable() {
    if (!functions_)
        return false;
    if (oldValue_)
        return true;
    std::uintptr_t oldValue = 0;
    if (!functions_->disable(oldValue)) {
        // The error code is captured first, before the log calls run.
        const platform::ErrorCode err = platform::GetLastError();
        orvanta::Log("Wow64DisableWow64FsRedirection failed");
        orvanta::LogError(err);
        return false;
    }
    oldValue_ = oldValue;
    orvanta::Log("FS Redirection Disabled");
    return true;
}

void FsRedirection::Revert() {
    if (!functions_ || !oldValue_)
        return;
    functions_->revert(*oldValue_);
    // Clearing the saved value makes a second Revert, including the destructor's, do nothing.
    oldValue_.reset();
}

}  // namespace tavrin
