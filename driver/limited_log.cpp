#include "driver/limited_log.h"

namespace orvanta::driver {

void LimitedLog::Print(const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (now - windowStart_ >= std::chrono::minutes(1)) {
        if (suppressed_ > 0)
            log_.Print("%llu more %s were not logged", static_cast<unsigned long long>(suppressed_),
                       what_.c_str());
        windowStart_ = now;
        written_ = 0;
        suppressed_ = 0;
    }
    if (written_ >= kLinesPerMinute) {
        ++suppressed_;
        return;
    }
    ++written_;
    // Parts of the line may come from the requester: one line of bounded size, no control
    // characters that could fake further lines.
    std::string shown = text.substr(0, 240);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    log_.Print("%s", shown.c_str());
}

}  // namespace orvanta::driver
