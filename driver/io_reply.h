#pragma once
// The daemon's two kinds of answer to a request: a failure with its Windows error number, or a
// success with output bytes.
#include <cstdint>
#include <vector>

#include "platform/device_server.h"

namespace orvanta::driver {

inline platform::IoReply Fail(platform::ErrorCode error) {
    platform::IoReply r;
    r.error = error;
    return r;
}

inline platform::IoReply Done(std::vector<std::uint8_t> output = {}) {
    platform::IoReply r;
    r.success = true;
    r.output = std::move(output);
    return r;
}

}  // namespace orvanta::driver
