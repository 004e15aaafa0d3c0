/*
 * Gives one process-wide log, built on first use, with printf-style and last-error writers that
 * both go through it.
 */
#include "service/service_log.h"

#include <cstdarg>

namespace orvanta::svc {

CServiceLog& ServiceLog() {
    static CServiceLog log;
    return log;
}

void SvcLog(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ServiceLog().VPrint(fmt, args);
    va_end(args);
}

void SvcLogError() {
    ServiceLog().PrintError();
}

}  // namespace orvanta::svc
