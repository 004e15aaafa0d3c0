/*
 * Carries out the client update. DownloadTavrinBinary takes the URL from the product key and
 * fetches it into a private file in the checked update folder, with every try under one deadline.
 * It checks the file's signature, maker name and version against both clients, installs it as the
 * pre-downloaded client and records its ProductVersion. Retry drives each retried step through the
 * injected pause function. HandleUpdateOrder runs the update only while holding the update mutex.
 */
#include "service/trust/tavrin_update.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/download.h"
#include "common/log.h"
#include "contract/service_contract.h"
#include "service/trust/file_version.h"
#include "service/trust/machine_text.h"
#include "service/trust/update_folder.h"
#include "service/trust/update_ownership.h"
#include "service/trust/version_query.h"

namespace orvanta::trust {
namespace {

namespace fs = std::filesystem;

// Buffer size, in UTF-16 units, for the version strings read from a program.
constexpr std::size_t kVersionUnits = 260;

// Removes a file when the scope ends.
class RemoveOnExit {
  public:
    explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
    // Errors are dropped, so the destructor never throws and a file that is already gone is fine.
    ~RemoveOnExit() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

  private:
    fs::path path_;
};

// Any local user can set the URL, so the service fetches only from the network: a "file:" URL
// would have it read local files as root.
bool IsWebUrl(std::string_view url) {
    // rfind from position 0 can only match at the start, so this is a prefix test, and it is
    // case-sensitive.
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

// text receives the raw FileVersion string for log lines, even when it then fails to parse.
std::optional<FileVersion> VersionOf(const fs::path& file, std::string& text) {
    if (!QueryVersionString("FileVersion", file, text, kVersionUnits))
        return std::nullopt;
    return ParseFileVersion(text);
}

}  // namespace

void SleepPause(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
}

TavrinUpdater::TavrinUpdater(CServiceLog& log, UpdatePaths paths, UpdateRetries retries,
                             PauseFunction pause, UpdateLimits limits)
    : log_(log),
      paths_(std::move(paths)),
      retries_(retries),
      pause_(std::move(pause)),
      limits_(limits) {}

bool TavrinUpdater::Retry(int retries, std::chrono::milliseconds pause, const char* what,
                          const std::function<bool()>& step,
                          std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Milliseconds left, rounded up so that a partial millisecond still counts; it is called only
    // when a deadline was given.
    const auto left = [&] {
        return std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                            std::chrono::steady_clock::now());
    };
    // Example: retries 5 gives attempts 0 to 5, which is six tries with at most five pauses.
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (step())
            return true;
        const bool expired = deadline && left().count() <= 0;
        if (attempt < retries && !expired) {
            Log("%s -> retry", what);
            // The pause is cut to the time left, so no sleep runs past the deadline.
            pause_(deadline ? std::min(pause, left()) : pause);
        } else {
            if (expired)
                Log("The update took longer than its limit.");
            Log("%s -> end", what);
            return false;
        }
    }
    return false;
}

// Only an administrator sets it: the driver lets clients write no such value.
std::uint64_t TavrinUpdater::MaxModuleBytes() const {
    const auto bytes = ReadProductDword(kUpdateModuleMaxBytes);
    // A stored 0 counts as unset, so the default limit applies.
    return bytes && *bytes != 0 ? *bytes : limits_.defaultMaxBytes;
}

// Anyone who can set the URL could otherwise hand every user an older signed client with known
// faults; the module must be newer than both the installed and the pre-downloaded client.
bool TavrinUpdater::IsNewerThanClients(const fs::path& module) {
    std::string moduleText;
    const auto moduleVersion = VersionOf(module, moduleText);
    if (!moduleVersion) {
        Log("The update module has no FileVersion; refused.");
        return false;
    }
    // A client whose path does not fit, or that is not on disk, is skipped, so the check passes
    // when no client is present.
    for (const auto& client : {paths_.InstalledClientPath(), paths_.PreDownloadedClientPath()}) {
        std::error_code ec;
        if (!client || !fs::exists(*client, ec))
            continue;
        std::string clientText;
        const auto clientVersion = VersionOf(*client, clientText);
        if (clientVersion && *moduleVersion <= *clientVersion) {
            Log("The update module's FileVersion %s is not newer than %s of %s; refused.",
                moduleText.c_str(), clientText.c_str(), client->c_str());
            return false;
        }
    }
    return true;
}

bool TavrinUpdater::DownloadTavrinBinary() {
    Log("CTKSvcLaunchTavrin::DownloadTavrinBinary()...");
    const auto download = paths_.DownloadPath();
    const auto target = paths_.PreDownloadedClientPath();
    if (!download || !target)
        return false;
    const auto url = ReadProductText(kUpdateModuleUrl);
    if (!url)
        return false;
    if (!IsWebUrl(*url)) {
        Log("UpdateModuleUrl is not an http or https URL; refused.");
        return false;
    }
    if (!PrepareUpdateFolder(download->parent_path()))
        return false;
    // From here the download path is removed on every return, including after a successful
    // install, which copies rather than moves it.
    const RemoveOnExit cleanup(*download);

    // One deadline, taken once, bounds every download try and the pauses between them; the copy
    // retries below run without it.
    const auto deadline = std::chrono::steady_clock::now() + limits_.wholeUpdate;
    const DownloadLimits downloadLimits{.maxBytes = MaxModuleBytes(),
                                        .transfer = {.minBytesPerSecond = limits_.minBytesPerSecond,
                                                     .speedTime = limits_.speedTime,
                                                     .deadline = deadline},
                                        .timeouts = limits_.http};
    // The download stays readable by the service only until it has been checked.
    bool downloaded = Retry(
        retries_.downloadRetries, retries_.downloadPause, "Download failed.",
        [&] {
            // Each try starts from a fresh empty file that only this user can read.
            return CreatePrivateFile(*download).ok() &&
                   DownloadFileEx(log_, *download, *url, nullptr, nullptr, nullptr, "HttpRequest",
                                  downloadLimits);
        },
        deadline);
    // The signature is checked first, then the maker name (both inside IsTrustedFile), then the
    // version. Any failure ends the update without installing.
    if (downloaded && !(check_.IsTrustedFile(*download) && IsNewerThanClients(*download)))
        downloaded = false;
    const bool copied =
        downloaded && Retry(retries_.copyRetries, retries_.copyPause, "CopyFile failed.",
                            [&] { return InstallProgramFile(*download, *target).ok(); });
    // The version is read from the installed target, and the result of recording it does not
    // change the return value.
    if (copied)
        setRegFileVersionInfoForSystrell(*target);
    return copied;
}

bool TavrinUpdater::DeleteDownloadTempFile() {
    Log("CTKSvcLaunchTavrin::DeleteDownloadTempFile()...");
    const auto download = paths_.DownloadPath();
    if (!download)
        return false;
    std::error_code ec;
    // A link in place of the folder would make the removal act somewhere else.
    if (fs::is_symlink(download->parent_path(), ec)) {
        Log("The update folder %s is not a folder; refused.", download->parent_path().c_str());
        return false;
    }
    // symlink_status looks at the entry itself, so a dangling link still counts as present and
    // gets unlinked.
    if (!fs::exists(fs::symlink_status(*download, ec)))
        return true;
    for (int attempt = 0; attempt <= retries_.copyRetries; ++attempt) {
        // ENOENT counts as success because the file is already gone.
        if (::unlink(download->c_str()) == 0 || errno == ENOENT)
            return true;
    }
    return false;
}

bool TavrinUpdater::setRegFileVersionInfoForSystrell(const fs::path& file) {
    Log("setRegFileVersionInfoForSystrell( %s )", file.c_str());
    std::string version;
    if (!QueryVersionString("ProductVersion", file, version, kVersionUnits))
        return false;
    Log("ProductVersion = %s", version.c_str());
    const auto product = ReadProductText(kProductNameValue);
    // The product name becomes the value name, so a missing or empty name writes nothing.
    if (!product || product->empty())
        return false;
    return WriteMakerText(*product, version);
}

bool HandleUpdateOrder(TavrinUpdater& updater, const std::function<void()>& beforeDownload) {
    CUpdateOwnership ownership;
    // When the mutex cannot be taken, the function returns before beforeDownload runs, so running
    // clients are not asked to quit.
    if (!ownership.GetUpdateOwnership())
        return false;
    if (beforeDownload)
        beforeDownload();
    return updater.DownloadTavrinBinary();
}

}  // namespace orvanta::trust
