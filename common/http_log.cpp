/*
 * Sends the client's HTTP log lines to the process-wide log through a single function-local static
 * sink. Print packs its variable arguments and hands them to the subclass's VPrint.
 */
#include "common/http_log.h"

namespace orvanta {
namespace {

class ProcessHttpLog final : public HttpLog {
  public:
    void VPrint(const char* fmt, va_list args) override { ProcessLog().VPrint(fmt, args); }
    void Error(ErrorCode code) override { ProcessLog().PrintError(code); }
};

}  // namespace

void HttpLog::Print(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VPrint(fmt, args);
    va_end(args);
}

HttpLog& ClientHttpLog() {
    static ProcessHttpLog log;
    return log;
}

}  // namespace orvanta
