// Another process of the session for the window tests: finds windows by class and title and
// posts to them, as the update observer does.
//   window_peer find <class> <title>                            prints "<pid>-<id>" per window
//   window_peer post <class> <title> <message> <wParam> <lParam>
//   window_peer create <class> <title>     makes a window, prints "<pid>-<id>" and ends normally
// Exit codes: 0 done, 1 no window found, 2 a post failed (its error number printed), 3 usage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/last_error.h"
#include "platform/window.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "create" && argc == 4) {
        platform::WNDCLASS cls;
        cls.lpfnWndProc = platform::DefWindowProc;
        cls.lpszClassName = argv[2];
        platform::RegisterClass(cls);
        const auto hwnd = platform::CreateWindowEx(0, argv[2], argv[3], 0, 0, 0, 1, 1, {}, nullptr);
        if (!hwnd)
            return 2;
        std::printf("%u-%u\n", hwnd.pid, hwnd.id);
        return 0;
    }
    if (!((command == "find" && argc == 4) || (command == "post" && argc == 7)))
        return 3;
    const auto windows = platform::FindWindows(argv[2], argv[3]);
    for (const auto& hwnd : windows)
        std::printf("%u-%u\n", hwnd.pid, hwnd.id);
    if (windows.empty())
        return 1;
    if (command == "find")
        return 0;
    for (const auto& hwnd : windows) {
        if (!platform::PostMessage(
                hwnd, static_cast<platform::UINT>(std::stoul(argv[4], nullptr, 0)),
                std::stoull(argv[5], nullptr, 0), std::stoll(argv[6], nullptr, 0))) {
            std::printf("error %u\n", platform::GetLastError());
            return 2;
        }
    }
    return 0;
}
