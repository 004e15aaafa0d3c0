// TKUpdObs: started by the service in a user's session to make the clients there quit for an
// update, or to tell them the settings changed.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/log.h"
#include "observer/update_observer.h"

int main(int argc, char** argv) {
    orvanta::ProcessLog().SetTag("TKUpdObs");
    // The argument text compared whole: exactly one argument, as the service passes it.
    const std::string text = argc == 2 ? argv[1] : (argc == 1 ? "" : std::string("\x01"));
    // On virtual time (tests, the demo) the pauses between looks pass at once.
    const char* virtualTime = std::getenv("ORVANTA_VIRTUAL_TIME");
    const bool skipPauses = virtualTime != nullptr && std::strcmp(virtualTime, "1") == 0;
    return orvanta::observer::RunUpdateObserver(text,
                                                [skipPauses](std::chrono::milliseconds pause) {
                                                    if (!skipPauses)
                                                        std::this_thread::sleep_for(pause);
                                                });
}
