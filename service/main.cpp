// TKSvc: starts the notice client in every user session and installs verified client updates.
#include <unistd.h>

#include "service/parent_thread.h"
#include "service/service_main.h"
#include "service/service_timing.h"
#include "service/trust/update_paths.h"

int main() {
    using namespace orvanta::svc;
    // Everything the service uses is made here, once, and handed down.
    const ServiceTiming timing = ServiceTiming::FromEnvironment();
    TKSvcParentThread coordinator(RealCoordinatorActions(timing, orvanta::trust::UpdatePaths()));
    const int code = TKSvcMain(coordinator);
    // A coordinator still busy past its end wait (a download) ends with the process rather than
    // hold it until the download is done.
    ::_exit(code);
}
