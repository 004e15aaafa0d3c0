/*
 * Reads logind's session table: the folder of per-session state files, names checked before they
 * become paths, and a reader that turns a file's KEY=VALUE lines into fields, from which single
 * fields and the ACTIVE flag are taken.
 */
#include "platform/session_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// logind's files are a few hundred bytes; anything far larger is not one of them.
constexpr off_t kMaxStateFileBytes = 64 * 1024;

}  // namespace

std::filesystem::path SessionTableFolder() {
    return SysrootPath("run/systemd/sessions");
}

// Accepts 1 to 64 ASCII letters and digits only, which also keeps slashes and dots out of the path
// that SessionFilePath builds.
bool IsSessionName(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum)
            return false;
    }
    return true;
}

std::filesystem::path SessionFilePath(std::string_view sessionName) {
    // The name comes from the environment or a folder listing; it must name a session file.
    if (!IsSessionName(sessionName))
        return {};
    return SessionTableFolder() / std::string(sessionName);
}

// The name is returned unchecked; SessionFilePath checks it when it becomes a path.
std::optional<std::string> CurrentSessionName() {
    const char* name = std::getenv("XDG_SESSION_ID");
    if (name == nullptr || *name == '\0')
        return std::nullopt;
    return std::string(name);
}

// An empty path, a link, anything but a regular file, an oversize file or a read error all give
// nullopt.
std::optional<StateFields> ReadStateFile(const std::filesystem::path& path) {
    if (path.empty())
        return std::nullopt;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > kMaxStateFileBytes)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked again while reading, since the file can grow after fstat.
        if (text.size() > static_cast<std::size_t>(kMaxStateFileBytes))
            return std::nullopt;
    }
    StateFields fields;
    std::size_t at = 0;
    // Example: "ACTIVE=1\n#X=1\nCLASS=user" gives ACTIVE and CLASS. The value is everything after
    // the first '=', lines without one or with an empty key are skipped, and a last line without a
    // newline still counts.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + at, end - at);
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos && eq > 0 && line[0] != '#')
            fields.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        at = end + 1;
    }
    return fields;
}

std::string StateField(const std::optional<StateFields>& fields, const std::string& key) {
    if (!fields)
        return {};
    const auto it = fields->find(key);
    return it == fields->end() ? std::string() : it->second;
}

// nullopt when the file or its ACTIVE field is missing, or when the value is neither "1" nor "0".
std::optional<bool> SessionIsActive(std::string_view sessionName) {
    const auto fields = ReadStateFile(SessionFilePath(sessionName));
    if (!fields || fields->count("ACTIVE") == 0)
        return std::nullopt;
    const std::string value = StateField(fields, "ACTIVE");
    if (value == "1")
        return true;
    if (value == "0")
        return false;
    return std::nullopt;
}

}  // namespace platform
