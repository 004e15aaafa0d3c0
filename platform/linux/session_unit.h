#pragma once
// Programs started in a user's session through the host's service manager: a transient unit in
// the user's slice, bound to the session's scope, so the program has the user's view of the
// machine (not the sandbox of the service that asks) and ends with the session.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"
#include "platform/user_session.h"

namespace platform::detail {

// True when systemd manages this machine and the session table is its own (no test sysroot).
bool SessionsBelongToSystemd();

// Starts program as the session's user in a transient unit of the user's slice; the handle
// once the program runs, or why systemd refused or the program could not be started.
[[nodiscard]] Result<ProcessHandle> StartInSessionUnit(const SessionUser& user,
                                                       const std::filesystem::path& program,
                                                       const std::vector<std::string>& argv,
                                                       const std::vector<std::string>& environment,
                                                       const std::filesystem::path& workingFolder);

}  // namespace platform::detail
