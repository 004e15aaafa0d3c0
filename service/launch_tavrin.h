#pragma once
// Starting programs in a user's session: the client (installed or pre-downloaded, whichever is
// newer and trusted) and the update observer with its two options. One object per request.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"
#include "service/service_timing.h"
#include "service/trust/update_paths.h"
#include "service/trust/version_info_check.h"

namespace orvanta::svc {

class CTKSvcLaunchTavrin {
  public:
    explicit CTKSvcLaunchTavrin(trust::UpdatePaths paths = {},
                                ServiceTiming timing = ServiceTiming::FromEnvironment(),
                                PauseFunction pause = SleepPause);

    bool LaunchLocalBinary(std::uint32_t sessionId);
    // Starts the observer with "-quit-tavrin" and waits for it (the quit wait at most).
    bool QuitTavrin(std::uint32_t sessionId);
    void InformRegUpdated(std::uint32_t sessionId);
    // Starts path as the session's user with the session's environment, in the service's
    // working folder; process receives the started process when asked for.
    bool RunProcessInSession(std::uint32_t sessionId,
                             std::optional<platform::ProcessHandle>* process, bool uiAccess,
                             const std::filesystem::path& path,
                             const std::optional<std::string>& arguments);
    // The file's last-write time in local time, to the second.
    static bool GetFileDate(const std::filesystem::path& path, std::tm& local);

  private:
    // Up to launchRetries + 1 tries, pausing after each failed one but the last.
    bool RunWithRetries(std::uint32_t sessionId, std::optional<platform::ProcessHandle>* process,
                        const std::filesystem::path& path, const std::string& arguments);

    trust::UpdatePaths paths_;
    ServiceTiming timing_;
    PauseFunction pause_;
    trust::CVersionInfoCheck check_;
};

}  // namespace orvanta::svc
