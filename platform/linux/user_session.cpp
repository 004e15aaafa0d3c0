#include "platform/user_session.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "platform/session_table.h"

namespace platform {
namespace {

using Fields = std::map<std::string, std::string>;

// systemd's key=value state files; a file that cannot be read gives no fields.
Fields ReadStateFile(const std::filesystem::path& path) {
    Fields fields;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            fields.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return fields;
}

std::string Field(const Fields& fields, const std::string& key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

std::optional<std::uint32_t> ParseUid(const std::string& text) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(text);
    if (value > 0xFFFFFFFEul)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<SessionUser> NoToken() {
    SetLastError(ERROR_NO_TOKEN);
    return std::nullopt;
}

}  // namespace

std::uint32_t WTSGetActiveConsoleSessionId() {
    const std::string active =
        Field(ReadStateFile(SysrootPath("run/systemd/seats/seat0")), "ACTIVE");
    if (active.empty() || SessionFilePath(active).empty())
        return 0;
    const Fields session = ReadStateFile(SessionFilePath(active));
    if (session.empty() || Field(session, "STATE") == "closing")
        return 0;
    return SessionIdFromName(active);
}

std::optional<std::string> SessionNameFromId(std::uint32_t sessionId) {
    if (sessionId == 0)
        return std::nullopt;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(SessionTableFolder(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] != '.' && SessionIdFromName(name) == sessionId)
            return name;
    }
    return std::nullopt;
}

std::optional<SessionUser> WTSQueryUserToken(std::uint32_t sessionId) {
    const auto name = SessionNameFromId(sessionId);
    if (!name)
        return NoToken();
    const Fields session = ReadStateFile(SessionFilePath(*name));
    const std::string cls = Field(session, "CLASS");
    if (Field(session, "STATE") == "closing" || (!cls.empty() && cls != "user"))
        return NoToken();
    const auto uid = ParseUid(Field(session, "UID"));
    if (!uid)
        return NoToken();

    // The user as the system knows it, never as the session file claims beyond its number.
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(*uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return NoToken();

    SessionUser user;
    user.sessionId = sessionId;
    user.sessionName = *name;
    user.uid = pw.pw_uid;
    user.gid = pw.pw_gid;
    user.userName = pw.pw_name;
    user.home = pw.pw_dir != nullptr ? pw.pw_dir : "/";
    user.shell = pw.pw_shell != nullptr && *pw.pw_shell != '\0' ? pw.pw_shell : "/bin/sh";

    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(user.userName.c_str(), user.gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user.userName.c_str(), user.gid, groups.data(), &count) < 0)
            count = 0;
    }
    groups.resize(static_cast<std::size_t>(count));
    if (groups.empty())
        groups.push_back(user.gid);
    user.groups.assign(groups.begin(), groups.end());

    const std::string runtime = Field(
        ReadStateFile(SysrootPath("run/systemd/users/" + std::to_string(user.uid))), "RUNTIME");
    user.runtimeDir = runtime.empty() ? SysrootPath("run/user/" + std::to_string(user.uid))
                                      : std::filesystem::path(runtime);
    const std::string display = Field(session, "DISPLAY");
    if (Field(session, "TYPE") == "wayland")
        user.waylandDisplay = display.empty() ? "wayland-0" : display;
    else
        user.display = display;
    return user;
}

std::vector<std::string> CreateEnvironmentBlock(const SessionUser& user) {
    std::vector<std::string> env = {
        "HOME=" + user.home,
        "USER=" + user.userName,
        "LOGNAME=" + user.userName,
        "SHELL=" + user.shell,
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "XDG_RUNTIME_DIR=" + user.runtimeDir.string(),
        "XDG_SESSION_ID=" + user.sessionName,
    };
    if (!user.display.empty())
        env.push_back("DISPLAY=" + user.display);
    if (!user.waylandDisplay.empty())
        env.push_back("WAYLAND_DISPLAY=" + user.waylandDisplay);
    const auto bus = user.runtimeDir / "bus";
    std::error_code ec;
    if (std::filesystem::exists(bus, ec))
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string());
    // The system's locale, as a login reads it.
    for (const char* file : {"etc/locale.conf", "etc/default/locale"}) {
        const Fields locale = ReadStateFile(SysrootPath(file));
        bool any = false;
        for (const char* key : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
            std::string value = Field(locale, key);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (!value.empty()) {
                env.push_back(std::string(key) + "=" + value);
                any = true;
            }
        }
        if (any)
            break;
    }
    // Tests and the demo keep their system root in the user's programs.
    if (Sysroot() != "/")
        env.push_back("ORVANTA_SYSROOT=" + Sysroot().string());
    return env;
}

}  // namespace platform
