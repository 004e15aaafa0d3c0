#include "platform/session_table.h"

#include <cstdlib>
#include <fstream>

#include "platform/paths.h"

namespace platform {

std::filesystem::path SessionTableFolder() {
    return SysrootPath("run/systemd/sessions");
}

std::filesystem::path SessionFilePath(std::string_view sessionName) {
    // The name comes from the environment; it must not lead out of the table.
    if (sessionName.empty() || sessionName == "." || sessionName == ".." ||
        sessionName.find('/') != std::string_view::npos ||
        sessionName.find('\0') != std::string_view::npos)
        return {};
    return SessionTableFolder() / std::string(sessionName);
}

std::optional<std::string> CurrentSessionName() {
    const char* name = std::getenv("XDG_SESSION_ID");
    if (name == nullptr || *name == '\0')
        return std::nullopt;
    return std::string(name);
}

std::optional<bool> SessionIsActive(std::string_view sessionName) {
    const std::filesystem::path path = SessionFilePath(sessionName);
    if (path.empty())
        return std::nullopt;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ACTIVE=", 0) != 0)
            continue;
        const std::string value = line.substr(7);
        if (value == "1")
            return true;
        if (value == "0")
            return false;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace platform
