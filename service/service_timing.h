#pragma once
// The service's waits and retries. ORVANTA_SERVICE_TIME_SCALE=<n> (tests and the demo) divides
// every wait by n, so that a day or a ten-second pause passes in moments.
#include <chrono>
#include <functional>

#include "service/trust/tavrin_update.h"

namespace orvanta::svc {

using std::chrono::milliseconds;

struct ServiceTiming {
    milliseconds timerFirstDue{5000};
    milliseconds timerPeriod{86400000};
    int consoleRetries = 30;
    milliseconds consoleRetryInterval{2000};
    int launchRetries = 5;
    milliseconds launchPause{10000};
    milliseconds quitWait{180000};
    // The speed limit's stretch and the bound of the whole update are scaled.
    trust::UpdateLimits update;
    // How long the end of a thread is waited for; a bound, never scaled.
    milliseconds threadEndWait{10000};

    static ServiceTiming FromEnvironment();
};

// How the service pauses between tries; tests pass one that only records.
using PauseFunction = std::function<void(milliseconds)>;
void SleepPause(milliseconds pause);

}  // namespace orvanta::svc
