// Quorrel: the desktop opener, started by the notice window when it leaves the notice's home page.
#include "desktop_opener/desktop_opener.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    return quorrel::QuorrelMain(platform::ArgumentText(argc, argv));
}
