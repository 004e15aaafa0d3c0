#pragma once
// CMiscReg: machine-wide registry access through the platform driver, on a channel of its own
// (created unopened and owned) or on a borrowed one. Paths are relative to HKEY_LOCAL_MACHINE.
#include <cstdint>
#include <memory>

#include "client/machine/channel/misc_common.h"

namespace MiscCommon {

class CMiscReg {
  public:
    // Creates and owns a channel of its own; call Open before use.
    CMiscReg();
    // Borrows an open channel, which must outlive this object.
    explicit CMiscReg(CMiscCommon* channel);
    ~CMiscReg();
    CMiscReg(const CMiscReg&) = delete;
    CMiscReg& operator=(const CMiscReg&) = delete;

    // Opens an owned channel (its result code); a borrowed one is used as it is.
    std::uint32_t Open();
    CMiscCommon* Channel() const { return channel_; }

    bool QueryPreviousInfo(const char* path, std::uint8_t* buffer, std::uint32_t* bytes);
    bool SetString(const char* path, const char* name, const std::uint8_t* data,
                   std::uint32_t bytes);
    bool QueryDword(const char* path, const char* name, std::uint32_t* value);
    bool SetDword(const char* path, const char* name, std::uint32_t value);
    bool SetQword(const char* path, const char* name, std::uint64_t value);
    bool CreateKey(const char* path);
    bool KeyExists(const char* path);

  private:
    std::unique_ptr<CMiscCommon> owned_;
    CMiscCommon* channel_;
    bool openedItself_ = false;
};

}  // namespace MiscCommon
