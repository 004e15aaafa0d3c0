// Tavrin: the notice client, started by the service in every user session with the launch token.
#include <string>

#include "client/core/main_window.h"
#include "client/core/startup.h"
#include "client/window/notice_window.h"
#include "platform/process.h"
#include "platform/session_folder.h"
#include "platform/window.h"

int main(int argc, char** argv) {
    // The argument text is everything after the program name, as the service wrote it.
    const std::string arguments = platform::ArgumentText(argc, argv);
    platform::InstallVirtualTimeFromEnvironment();
    tavrin::SetNoticeWindowProc(tavrin::NoticeWndProc);
    const int exitCode = tavrin::TavrinMain(arguments);
    // Its mutex and windows are gone by now; what its ended session left goes with it.
    platform::RemoveEndedSessionFolders();
    return exitCode;
}
