/*
 * Deletes per-session runtime folders whose session no longer has a name in the table; nothing is
 * removed when the table folder is missing.
 */
#include "platform/session_folder.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/paths.h"
#include "platform/session_table.h"
#include "platform/user_session.h"

namespace platform {
namespace fs = std::filesystem;

void RemoveEndedSessionFolders() {
    std::error_code ec;
    if (!fs::is_directory(SessionTableFolder(), ec))
        return;
    // The session folders sit beside the one for session 0, so its parent is the folder that is
    // listed.
    const fs::path folder = SessionRuntimeFolder(0).parent_path();
    const std::string prefix = "session-";
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Only real directories named with the prefix are candidates; a link to a directory is
        // left alone.
        if (name.rfind(prefix, 0) != 0 || !entry.is_directory(ec) || entry.is_symlink(ec))
            continue;
        std::uint32_t id = 0;
        const char* end = name.data() + name.size();
        const auto [at, error] = std::from_chars(name.data() + prefix.size(), end, id);
        // Only the folders this layer names, never another file that starts alike.
        if (error != std::errc() || at != end || SessionRuntimeFolder(id) != entry.path())
            continue;
        // Programs outside any session share session 0, which no table holds.
        if (id == 0)
            continue;
        // The folder is removed when no session name is found for the id; removal errors are
        // swallowed through ec.
        if (!SessionNameFromId(id))
            fs::remove_all(entry.path(), ec);
    }
}

}  // namespace platform
