#pragma once
// The service's diagnostic log: one process-wide log object, switched off in the shipped service.
#include "common/service_log.h"

namespace orvanta::svc {

CServiceLog& ServiceLog();
// One line of the service's log.
void SvcLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The system's text for the thread's last error.
void SvcLogError();

}  // namespace orvanta::svc
