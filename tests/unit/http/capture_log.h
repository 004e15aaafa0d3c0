#pragma once
// An HttpLog that keeps its lines, for checking what a step logs without a log file.
#include <cstdio>
#include <string>
#include <vector>

#include "common/http_log.h"
#include "platform/last_error.h"

namespace orvanta::test {

class CaptureLog final : public HttpLog {
  public:
    void VPrint(const char* fmt, va_list args) override {
        char buf[1024];
        std::vsnprintf(buf, sizeof buf, fmt, args);
        lines.emplace_back(buf);
    }
    void Error(ErrorCode code) override {
        lines.push_back("error " + std::to_string(code ? code : platform::GetLastError()));
    }
    std::vector<std::string> lines;
};

}  // namespace orvanta::test
