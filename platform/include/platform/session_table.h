#pragma once
// The logind session table: systemd's own key=value files below <sysroot>/run/systemd/, read
// directly.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// <sysroot>/run/systemd/sessions, the folder of the session files.
std::filesystem::path SessionTableFolder();
// The file of a session; empty for a name that is not a plain file name.
std::filesystem::path SessionFilePath(std::string_view sessionName);
// This process's session name (XDG_SESSION_ID); nullopt when it has none.
std::optional<std::string> CurrentSessionName();
// The session's ACTIVE flag; nullopt when the session has no file (it has ended) or the file
// holds no readable flag.
std::optional<bool> SessionIsActive(std::string_view sessionName);

}  // namespace platform
