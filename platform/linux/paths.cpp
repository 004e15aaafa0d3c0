/*
 * Works out the folders and files the program uses on Linux from environment variables, with fixed
 * fallbacks. Machine-wide paths are joined under a sysroot taken from an environment variable,
 * defaulting to "/", so the whole tree can be moved. Per-user paths follow the XDG variables and
 * fall back to folders under HOME. Empty variables count as unset, and XDG values count only when
 * they are absolute. EnsureFolder creates a folder, along with any missing parents, using one
 * mode.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

namespace {
// An empty value is treated like an unset one, so HOME="" falls back just as a missing HOME does.
std::optional<std::string> Env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return std::nullopt;
    return std::string(v);
}

// An XDG variable only counts when it is an absolute path.
std::optional<fs::path> XdgEnv(const char* name) {
    auto v = Env(name);
    // A relative value such as "cache" is rejected, so the caller uses its fallback under HOME.
    if (!v || (*v)[0] != '/')
        return std::nullopt;
    return fs::path(*v);
}
}  // namespace

fs::path Sysroot() {
    return fs::path(Env("ORVANTA_SYSROOT").value_or("/"));
}

// rel must be relative: std::filesystem's operator/ with an absolute rel discards the sysroot.
// With no sysroot set, "etc/x" gives "/etc/x".
fs::path SysrootPath(const std::string& rel) {
    return Sysroot() / rel;
}

fs::path HomeFolder() {
    return fs::path(Env("HOME").value_or("/"));
}

fs::path XdgConfigHome() {
    return XdgEnv("XDG_CONFIG_HOME").value_or(HomeFolder() / ".config");
}

fs::path XdgCacheHome() {
    return XdgEnv("XDG_CACHE_HOME").value_or(HomeFolder() / ".cache");
}

// Without the variable, it uses a folder named after the user's id under TempFolder, for example
// ending in "-1000" for uid 1000.
fs::path XdgRuntimeDir() {
    if (auto dir = XdgEnv("XDG_RUNTIME_DIR"))
        return *dir;
    return TempFolder() / ("orvanta-runtime-" + std::to_string(getuid()));
}

// Only the first XDG_DOCUMENTS_DIR line is read. Given HOME=/home/a, the value "$HOME/Docs"
// becomes "/home/a/Docs", and it is used only if that folder exists. Otherwise the result is the
// home folder, or nullopt when HOME is unset.
std::optional<fs::path> DocumentsFolder() {
    // user-dirs.dirs holds lines such as XDG_DOCUMENTS_DIR="$HOME/Documents".
    std::ifstream dirs(XdgConfigHome() / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(dirs, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
            value = HomeFolder().string() + value.substr(5);
        if (!value.empty() && value[0] == '/') {
            std::error_code ec;
            if (fs::is_directory(value, ec))
                return fs::path(value);
        }
        // When the first matching line is unusable, later lines are not tried.
        break;
    }
    // This checks the variable directly, because HomeFolder never fails and would return "/".
    if (Env("HOME"))
        return HomeFolder();
    return std::nullopt;
}

fs::path TempFolder() {
    return fs::path(Env("TMPDIR").value_or("/tmp"));
}

fs::path ClientCacheFolder() {
    return XdgCacheHome() / "orvanta" / "tavrin";
}
fs::path VersionDocPath() {
    return SysrootPath("etc/orvanta/version.doc");
}
fs::path ServiceLogFolder() {
    return SysrootPath("var/log/orvanta");
}
fs::path ChannelKeyPath() {
    return SysrootPath("etc/orvanta/platform-channel.key");
}
fs::path HklmHivePath() {
    return SysrootPath("var/lib/orvanta/registry/HKLM.sqlite");
}
fs::path HkcuHivePath() {
    return XdgConfigHome() / "orvanta" / "registry" / "HKCU.sqlite";
}
fs::path GlobalMutexFolder() {
    return SysrootPath("run/orvanta/mutex");
}

fs::path SessionRuntimeFolder(std::uint32_t sessionId) {
    return XdgRuntimeDir() / "orvanta" / ("session-" + std::to_string(sessionId));
}

fs::path ServiceControlSocket(const std::string& serviceName) {
    return SysrootPath("run/orvanta/" + serviceName + ".control");
}

fs::path ProgramPath() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Returns an empty path when /proc/self/exe cannot be read.
    return ec ? fs::path() : exe;
}

fs::path ProgramFolder() {
    const fs::path exe = ProgramPath();
    std::error_code ec;
    // Falls back to the working folder. If that fails too, the error_code overload returns an
    // empty path.
    return exe.empty() ? fs::current_path(ec) : exe.parent_path();
}

// Parents are created first, each with the same mode. The recursion ends at "/", whose parent is
// itself. EEXIST is accepted because another process may create the folder between the check and
// mkdir. The final check rejects a path that exists but is not a folder.
bool EnsureFolder(const fs::path& folder, unsigned mode) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !EnsureFolder(folder.parent_path(), mode))
        return false;
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    return fs::is_directory(folder, ec);
}

}  // namespace platform
