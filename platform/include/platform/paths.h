#pragma once
// Where things live: the system root for tests and the demo, the user's XDG folders, and the
// Linux places of the Windows folders the system uses.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// ORVANTA_SYSROOT, or "/" when unset or empty.
std::filesystem::path Sysroot();
// A path below the system root; rel has no leading slash.
std::filesystem::path SysrootPath(const std::string& rel);

std::filesystem::path HomeFolder();
std::filesystem::path XdgConfigHome();
std::filesystem::path XdgCacheHome();
// XDG_RUNTIME_DIR, or a private folder below the temporary folder when unset.
std::filesystem::path XdgRuntimeDir();
// The user's documents folder (XDG_DOCUMENTS_DIR of user-dirs.dirs), else the home folder.
[[nodiscard]] std::optional<std::filesystem::path> DocumentsFolder();
// TMPDIR, else /tmp.
std::filesystem::path TempFolder();

// The Windows places of the system.
std::filesystem::path ClientCacheFolder();  // %LOCALAPPDATA%\Orvanta\Tavrin
std::filesystem::path VersionDocPath();     // C:\util\version.doc
std::filesystem::path ServiceLogFolder();   // C:\work\tavrin\Log
std::filesystem::path ChannelKeyPath();     // the driver channel's provisioning file
std::filesystem::path HklmHivePath();
std::filesystem::path HkcuHivePath();
std::filesystem::path GlobalMutexFolder();
std::filesystem::path SessionRuntimeFolder(std::uint32_t sessionId);
std::filesystem::path ServiceControlSocket(const std::string& serviceName);
// The running program's file; empty when it cannot be told.
std::filesystem::path ProgramPath();
// Folder of the running program (the folder of TKSvc.exe).
std::filesystem::path ProgramFolder();

// Creates a folder and its parents with the given mode; true when it exists afterwards.
[[nodiscard]] bool EnsureFolder(const std::filesystem::path& folder, unsigned mode = 0755);

}  // namespace platform
