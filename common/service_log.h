#pragma once
// The service's own log object. Its switch is fixed off in the shipped service, so its opens do
// nothing and its calls write nothing; a build that switches it on gets the behaviour below.
#include <filesystem>
#include <string>

#include "common/log.h"

namespace orvanta {

// The service's build switch for its own log.
inline constexpr bool kServiceLogEnabled = false;

class CServiceLog : public DiagLog {
  public:
    explicit CServiceLog(bool enabled = kServiceLogEnabled);

    // Opens "<log folder>\<program name>.log"; the folder's environment strings are expanded.
    bool Open();
    // Opens the file for appending, creating its folder (one level) when both are missing.
    bool Open(const std::filesystem::path& path);
    // "errorcode=0x%x(%d), %s", or "errorcode=0x%x(%d) FormatMessage fail(%d)" without a text.
    ErrorCode PrintError(ErrorCode code = 0);

    bool enabled() const { return enabled_; }
    // The folder the default open uses (the service's log folder unless a test sets another).
    void SetLogFolder(std::string folder) { folder_ = std::move(folder); }

  private:
    bool enabled_;
    std::string folder_;
};

}  // namespace orvanta
