/*
 * Carries out the observer's single request. The quit option posts the terminate message to all
 * client windows and then looks until none is left. The settings option posts the updated message
 * once, and any other text shows the launched-incorrectly message box. The pause between looks is
 * a function passed in, so it can be skipped.
 */
#include "observer/update_observer.h"

#include "common/log.h"
#include "contract/client_windows.h"
#include "contract/service_contract.h"
#include "observer/observer_strings.h"
#include "platform/window.h"

namespace orvanta::observer {
namespace {

// Posts the message to every window with the client's title and class.
void PostToAll(platform::UINT message) {
    for (const platform::HWND hwnd : platform::FindWindows(kMainWindowClass, kMainWindowTitle)) {
        Log("Post to %d : %d\n", static_cast<int>(hwnd.id), static_cast<int>(message));
        platform::PostMessage(hwnd, message, 0, 0);
    }
}

bool ClientWindowLeft() {
    // Finding any one matching window means a client is still there.
    const platform::HWND hwnd = platform::FindWindow(kMainWindowClass, kMainWindowTitle);
    if (hwnd)
        Log("found (%d)", static_cast<int>(hwnd.id));
    return static_cast<bool>(hwnd);
}

int Quit(const SleepFunction& sleep) {
    PostToAll(WM_TAVRIN_TERMINATE_FOR_UPDATE);
    // With 181 looks and a one-second pause, the wait lasts at most 180 seconds, because no pause
    // follows the last look.
    for (int look = 1; look <= kQuitLooks; ++look) {
        if (!ClientWindowLeft())
            return 0;
        if (look < kQuitLooks)
            sleep(kQuitLookPause);
    }
    return -1;
}

}  // namespace

int RunUpdateObserver(std::string_view argumentText, const SleepFunction& sleep) {
    if (argumentText == kObserverQuitOption)
        return Quit(sleep);
    if (argumentText == kObserverRegUpdatedOption) {
        PostToAll(WM_TAVRIN_REG_UPDATED);
        return 0;
    }
    const auto text = LoadString(IDS_LAUNCHED_INCORRECTLY);
    const auto caption = LoadString(IDS_APP_TITLE);
    // No box is shown when either string is missing, and the result is still 0.
    if (text && caption)
        platform::MessageBox({}, *text, *caption, platform::MB_OK);
    return 0;
}

}  // namespace orvanta::observer
