/*
 * Builds the service's timing, dividing each scalable wait by ORVANTA_SERVICE_TIME_SCALE, and
 * pauses by sleeping.
 */
#include "service/service_timing.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace orvanta::svc {

ServiceTiming ServiceTiming::FromEnvironment() {
    ServiceTiming timing;
    const char* text = std::getenv("ORVANTA_SERVICE_TIME_SCALE");
    unsigned scale = 1;
    // A missing or non-numeric value, or a scale of 0 or 1, keeps the defaults.
    if (text == nullptr ||
        std::from_chars(text, text + std::strlen(text), scale).ec != std::errc() || scale <= 1)
        return timing;
    for (milliseconds* wait : {&timing.timerFirstDue, &timing.timerPeriod,
                               &timing.consoleRetryInterval, &timing.launchPause, &timing.quitWait,
                               &timing.update.speedTime, &timing.update.wholeUpdate})
        *wait = std::max(milliseconds(1), *wait / scale);
    return timing;
}

void SleepPause(milliseconds pause) {
    std::this_thread::sleep_for(pause);
}

}  // namespace orvanta::svc
