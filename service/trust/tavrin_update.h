#pragma once
// The service's update of the client: download the module named by UpdateModuleUrl into the
// "update" folder, prove it is the maker's and newer than the clients in place, and put it where
// the session workers find the pre-downloaded client.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/http_session.h"
#include "common/service_log.h"
#include "service/trust/update_paths.h"
#include "service/trust/version_info_check.h"

namespace orvanta::trust {

// A retried step is tried at most retries + 1 times, with the pause between two tries.
struct UpdateRetries {
    int downloadRetries = 5;
    std::chrono::milliseconds downloadPause{10000};
    int copyRetries = 5;
    std::chrono::milliseconds copyPause{10000};
};

// What one update may take. A client program is a few MiB; the limit keeps a hostile server from
// filling the disk, and the speed and time bounds keep it from holding the update mutex, and so
// every client's start, for long: the update is tried again at a later order.
struct UpdateLimits {
    // The module's size when UpdateModuleMaxBytes is not set.
    std::uint64_t defaultMaxBytes = 64 * 1024 * 1024;
    // A transfer below this over speedTime is abandoned, as a failed try.
    std::uint32_t minBytesPerSecond = 1024;
    std::chrono::milliseconds speedTime{30000};
    // All tries of one update together, pauses included.
    std::chrono::milliseconds wholeUpdate{900000};
    HttpTimeouts http;
};

// The machine-wide value (REG_DWORD, bytes) that replaces UpdateLimits::defaultMaxBytes.
inline constexpr char kUpdateModuleMaxBytes[] = "UpdateModuleMaxBytes";

// How the updater waits between tries; tests pass one that only records.
using PauseFunction = std::function<void(std::chrono::milliseconds)>;
void SleepPause(std::chrono::milliseconds pause);

class TavrinUpdater {
  public:
    // log is the service's own log object, used by its downloader.
    explicit TavrinUpdater(CServiceLog& log, UpdatePaths paths = {}, UpdateRetries retries = {},
                           PauseFunction pause = SleepPause, UpdateLimits limits = {});

    // The whole update; true only when a trusted, newer module is now the pre-downloaded
    // client. The download path is gone afterwards, whatever happened.
    bool DownloadTavrinBinary();
    // Removes a download left over from an interrupted update.
    bool DeleteDownloadTempFile();
    // Records the file's ProductVersion under the maker's key, in the value named by the
    // product key's ProductName, for the maker's Systrell tool.
    bool setRegFileVersionInfoForSystrell(const std::filesystem::path& file);

    const UpdatePaths& paths() const { return paths_; }

  private:
    // Stops early, as a failure, once the deadline has passed.
    bool Retry(int retries, std::chrono::milliseconds pause, const char* what,
               const std::function<bool()>& step,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    std::uint64_t MaxModuleBytes() const;
    bool IsNewerThanClients(const std::filesystem::path& module);

    CServiceLog& log_;
    UpdatePaths paths_;
    UpdateRetries retries_;
    PauseFunction pause_;
    UpdateLimits limits_;
    CVersionInfoCheck check_;
};

// One update order: takes the update mutex without waiting, runs beforeDownload (where the
// running clients are asked to quit) and the update, and releases the mutex on every path.
// False at once, with nothing changed, when another holder has the mutex.
bool HandleUpdateOrder(TavrinUpdater& updater, const std::function<void()>& beforeDownload);

}  // namespace orvanta::trust
