#pragma once
// What the update observer does for its argument text: ask the session's clients to quit and
// wait for them, tell them the settings changed, or refuse with a message box.
#include <chrono>
#include <functional>
#include <string_view>

namespace orvanta::observer {

// How many times the quit looks for a client that is still there, and the pause between looks.
inline constexpr int kQuitLooks = 181;
inline constexpr std::chrono::milliseconds kQuitLookPause{1000};

using SleepFunction = std::function<void(std::chrono::milliseconds)>;

// The program's exit code for the whole argument text: 0, or -1 when clients remained.
int RunUpdateObserver(std::string_view argumentText, const SleepFunction& sleep);

}  // namespace orvanta::observer
