#pragma once
// The service's "update" folder and the files it writes there. Only the service may change what
// is in it, since what it holds is started as every user's client.
#include <filesystem>

#include "platform/result.h"

namespace orvanta::trust {

// Makes sure the folder is a real folder (not a symbolic link) of this process's user with mode
// 0755, creating it (one level) when missing. False with a log line otherwise.
[[nodiscard]] bool PrepareUpdateFolder(const std::filesystem::path& folder);

// Replaces whatever is at path with a new empty file that only this user may read, so that a
// download is never readable by others before it is trusted.
[[nodiscard]] platform::Result<void> CreatePrivateFile(const std::filesystem::path& path);

// Copies source over target: through a temporary file beside target that gets mode 0755, the
// root owner (when running as root) and source's last-write time, then takes target's name, so
// target is either the old file or the whole new one.
[[nodiscard]] platform::Result<void> InstallProgramFile(const std::filesystem::path& source,
                                                        const std::filesystem::path& target);

}  // namespace orvanta::trust
