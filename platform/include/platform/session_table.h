#pragma once
// The logind session table: systemd's own key=value files below <sysroot>/run/systemd/, read
// directly.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// <sysroot>/run/systemd/sessions, the folder of the session files.
std::filesystem::path SessionTableFolder();
// True for a name logind gives a session (letters and digits only); its FIFOs ("<id>.ref") and
// temporary files (".#...") never are.
[[nodiscard]] bool IsSessionName(std::string_view name);
// The file of a session; empty for a name that is not a session's.
std::filesystem::path SessionFilePath(std::string_view sessionName);
// This process's session name (XDG_SESSION_ID); nullopt when it has none.
[[nodiscard]] std::optional<std::string> CurrentSessionName();
// The session's ACTIVE flag; nullopt when the session has no file (it has ended) or the file
// holds no readable flag.
[[nodiscard]] std::optional<bool> SessionIsActive(std::string_view sessionName);

// The key=value lines of one of systemd's state files. Only a regular file of a sane size is
// read, without ever blocking (logind keeps FIFOs beside its files); nullopt for anything else.
using StateFields = std::map<std::string, std::string>;
[[nodiscard]] std::optional<StateFields> ReadStateFile(const std::filesystem::path& path);
// One field of a state file; empty when the file or the field is not there.
std::string StateField(const std::optional<StateFields>& fields, const std::string& key);

}  // namespace platform
