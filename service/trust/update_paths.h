#pragma once
// The program files in the service's folder: the installed client, the pre-downloaded client and
// the download in progress in its "update" folder, and the update observer. Each path must fit
// a buffer of capacity UTF-16 units with its terminating zero.
#include <cstddef>
#include <filesystem>
#include <optional>

namespace orvanta::trust {

inline constexpr std::size_t kMaxPathUnits = 260;

class UpdatePaths {
  public:
    // The folder of the running program (TKSvc's own folder) unless another is given.
    UpdatePaths();
    explicit UpdatePaths(std::filesystem::path serviceFolder);

    const std::filesystem::path& serviceFolder() const { return folder_; }
    std::filesystem::path UpdateFolder() const { return folder_ / "update"; }

    // <folder>/Tavrin
    std::optional<std::filesystem::path> InstalledClientPath(
        std::size_t capacity = kMaxPathUnits) const;
    // <folder>/update/Tavrin
    std::optional<std::filesystem::path> PreDownloadedClientPath(
        std::size_t capacity = kMaxPathUnits) const;
    // <folder>/update/Tavrin_
    std::optional<std::filesystem::path> DownloadPath(std::size_t capacity = kMaxPathUnits) const;
    // <folder>/TKUpdObs; callers use it only when the file exists.
    std::optional<std::filesystem::path> UpdateObserverPath(
        std::size_t capacity = kMaxPathUnits) const;

  private:
    std::optional<std::filesystem::path> Build(const std::filesystem::path& relative,
                                               std::size_t capacity) const;
    std::filesystem::path folder_;
};

}  // namespace orvanta::trust
