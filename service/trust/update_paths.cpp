/*
 * Builds each program path by joining a fixed relative name to the service folder. A path is
 * refused when its UTF-16 length plus a terminating zero exceeds the caller's capacity.
 */
#include "service/trust/update_paths.h"

#include "platform/paths.h"
#include "platform/text.h"

namespace orvanta::trust {

UpdatePaths::UpdatePaths() : folder_(platform::ProgramFolder()) {}

UpdatePaths::UpdatePaths(std::filesystem::path serviceFolder) : folder_(std::move(serviceFolder)) {}

std::optional<std::filesystem::path> UpdatePaths::Build(const std::filesystem::path& relative,
                                                        std::size_t capacity) const {
    std::filesystem::path path = folder_ / relative;
    // An empty folder gives nullopt rather than a relative path. Example: 259 units plus the zero
    // fits a capacity of 260, but 260 units does not.
    if (folder_.empty() || platform::Utf16Length(path.string()) + 1 > capacity)
        return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> UpdatePaths::InstalledClientPath(std::size_t capacity) const {
    return Build("Tavrin", capacity);
}

std::optional<std::filesystem::path> UpdatePaths::PreDownloadedClientPath(
    std::size_t capacity) const {
    return Build("update/Tavrin", capacity);
}

std::optional<std::filesystem::path> UpdatePaths::DownloadPath(std::size_t capacity) const {
    return Build("update/Tavrin_", capacity);
}

std::optional<std::filesystem::path> UpdatePaths::UpdateObserverPath(std::size_t capacity) const {
    return Build("TKUpdObs", capacity);
}

}  // namespace orvanta::trust
