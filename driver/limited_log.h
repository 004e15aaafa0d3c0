#pragma once
// The daemon's lines about refused registry requests, limited so that a user who keeps sending
// them cannot fill the disk through the daemon's log: the first few of each minute are written,
// the rest are counted and summed up in one line when the next minute's first one comes.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/log.h"

namespace orvanta::driver {

class RefusalLog {
  public:
    static constexpr std::uint32_t kLinesPerMinute = 10;

    explicit RefusalLog(DiagLog& log) : log_(log) {}
    void Refused(std::uint32_t innerCode, const std::string& why);

  private:
    DiagLog& log_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point windowStart_{};
    std::uint32_t written_ = 0;
    std::uint64_t suppressed_ = 0;
};

}  // namespace orvanta::driver
