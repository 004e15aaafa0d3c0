#pragma once
// Daemon log lines that a client can cause (refused requests, refused connections, handshakes),
// limited so that a user who keeps causing them cannot fill the disk through the daemon's log:
// the first few of each minute are written, the rest are counted and summed up in one line when
// the next minute's first one comes.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/log.h"

namespace orvanta::driver {

class LimitedLog {
  public:
    static constexpr std::uint32_t kLinesPerMinute = 10;

    // what names the lines in the summary ("refused registry requests").
    LimitedLog(DiagLog& log, std::string what) : log_(log), what_(std::move(what)) {}
    // One line; text from a client is cut and stripped of control characters.
    void Print(const std::string& text);

  private:
    DiagLog& log_;
    const std::string what_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point windowStart_{};
    std::uint32_t written_ = 0;
    std::uint64_t suppressed_ = 0;
};

}  // namespace orvanta::driver
