// Quorrel: the desktop opener, started by the notice window when it leaves the notice's home page.
#include <string>

#include "desktop_opener/desktop_opener.h"

int main(int argc, char** argv) {
    // The argument text is everything after the program name, as the starter wrote it.
    std::string arguments;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            arguments += ' ';
        arguments += argv[i];
    }
    return quorrel::QuorrelMain(arguments);
}
