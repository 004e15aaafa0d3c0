#include "driver/refusal_log.h"

namespace orvanta::driver {

void RefusalLog::Refused(std::uint32_t innerCode, const std::string& why) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (now - windowStart_ >= std::chrono::minutes(1)) {
        if (suppressed_ > 0)
            log_.Print("%llu more refused registry requests were not logged",
                       static_cast<unsigned long long>(suppressed_));
        windowStart_ = now;
        written_ = 0;
        suppressed_ = 0;
    }
    if (written_ >= kLinesPerMinute) {
        ++suppressed_;
        return;
    }
    ++written_;
    // The path and name come from the requester: one line of bounded size, no control characters
    // that could fake further lines.
    std::string shown = why.substr(0, 200);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    log_.Print("registry request 0x%X refused: %s", innerCode, shown.c_str());
}

}  // namespace orvanta::driver
