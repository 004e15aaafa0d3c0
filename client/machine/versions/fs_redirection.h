#pragma once
// The WOW64 file-system redirection switch that a file condition turns off around its lookup,
// and whether this process runs under WOW64. Both exist only on a 64-bit system later than XP
// whose platform has the switch; elsewhere file lookups simply run without it.
#include <cstdint>
#include <optional>

#include "client/machine/versions/win_version.h"
#include "platform/os_info.h"

namespace tavrin {

class FsRedirection {
  public:
    // Sets the switch up from the platform when the record calls for it.
    explicit FsRedirection(const CWinVersion& winVersion);
    // The same with the platform's answers given.
    FsRedirection(const CWinVersion& winVersion,
                  std::optional<platform::FsRedirectionFunctions> functions, bool wow64);
    // Turns redirection back on if it was left off.
    ~FsRedirection();
    FsRedirection(const FsRedirection&) = delete;
    FsRedirection& operator=(const FsRedirection&) = delete;

    bool Available() const { return functions_.has_value(); }
    bool IsWow64() const { return wow64_; }

    // Turns redirection off; true on success or when it is off already. False without the switch.
    bool Disable();
    // Turns it back on after a successful Disable; does nothing otherwise.
    void Revert();

  private:
    std::optional<platform::FsRedirectionFunctions> functions_;
    bool wow64_ = false;
    std::optional<std::uintptr_t> oldValue_;
};

// True when the record shows a 64-bit system other than Windows 2000 and XP.
bool NeedsFsRedirection(const CWinVersion& winVersion);

}  // namespace tavrin
