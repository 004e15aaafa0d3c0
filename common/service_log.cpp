/*
 * A DiagLog tagged "TKSvc" whose output depends wholly on enabled_. Debugger output follows that
 * flag from construction, and without it opens fail and error lines are skipped. Open() builds the
 * file path from folder_, expanded within 260 characters, and the program's name. It hands that
 * path to Open(path), which closes any current file before it opens the new one for appending
 * without the exclusive lock.
 */
#include "common/service_log.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/environment.h"
#include "platform/paths.h"

namespace orvanta {

namespace {
constexpr std::size_t kPathChars = 260;
}

CServiceLog::CServiceLog(bool enabled)
    : DiagLog("TKSvc"), enabled_(enabled), folder_(platform::ServiceLogFolder().string()) {
    SetDebugger(enabled);
}

bool CServiceLog::Open() {
    if (!enabled_)
        return false;
    const auto folder = platform::ExpandEnvironmentStrings(folder_, kPathChars);
    if (!folder || folder->empty())
        return false;
    std::string name = platform::ProgramPath().stem().string();
    if (name.empty())
        name = "TKSvc";
    return Open(std::filesystem::path(*folder) / (name + ".log"));
}

bool CServiceLog::Open(const std::filesystem::path& path) {
    if (!enabled_)
        return false;
    // Closing first means a failed open leaves the file output off, rather than still writing to
    // the previous file.
    CloseFile();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        const auto folder = path.parent_path();
        // Only the last folder level is created. A missing parent makes mkdir fail, and that error
        // reaches only the debugger output, because the file is already closed.
        if (!folder.empty() && !std::filesystem::exists(folder, ec) &&
            ::mkdir(folder.c_str(), 0755) != 0) {
            platform::SetLastErrorFromErrno();
            PrintError();
            return false;
        }
    }
    return OpenFile(path, false);
}

// Hides DiagLog::PrintError, which is not virtual, so only calls made through a CServiceLog reach
// this wide-text version.
ErrorCode CServiceLog::PrintError(ErrorCode code) {
    const platform::LastErrorGuard keep;
    if (!enabled_)
        return keep.saved();
    if (code == 0)
        code = keep.saved();
    const std::string text = platform::ErrorMessageText(code);
    if (text.empty()) {
        return PrintW("errorcode=0x%x(%d) FormatMessage fail(%d)", code, static_cast<int>(code),
                      static_cast<int>(platform::ERROR_MR_MID_NOT_FOUND));
    }
    return PrintW("errorcode=0x%x(%d), %s", code, static_cast<int>(code), text.c_str());
}

}  // namespace orvanta
