// TKSvc: starts the notice client in every user session and installs verified client updates.
#include <unistd.h>

#include "service/service_main.h"

int main() {
    const int code = orvanta::svc::TKSvcMain();
    // A coordinator still busy past its end wait must not meet the program's teardown.
    ::_exit(code);
}
