#pragma once
// Where the HTTP client's lines go: the process-wide log in the client, the service's own log
// object in the service. Both take narrow lines and an error entry with the system text.
#include <cstdarg>

#include "common/log.h"
#include "common/service_log.h"

namespace orvanta {

class HttpLog {
  public:
    virtual ~HttpLog() = default;
    void Print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual void VPrint(const char* fmt, va_list args) = 0;
    // "errorcode=..." with the system text of code (0: the thread's last error).
    virtual void Error(ErrorCode code = 0) = 0;
};

// The client's sink: the process-wide log.
HttpLog& ClientHttpLog();

// The service's sink: its own log object.
class ServiceHttpLog final : public HttpLog {
  public:
    explicit ServiceHttpLog(CServiceLog& log) : log_(log) {}
    void VPrint(const char* fmt, va_list args) override { log_.VPrint(fmt, args); }
    void Error(ErrorCode code) override { log_.PrintError(code); }

  private:
    CServiceLog& log_;
};

}  // namespace orvanta
