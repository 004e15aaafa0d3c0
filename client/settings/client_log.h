#pragma once
// The client's log file: "tkdebug.log" in the user's documents folder, on only when the machine
// setting DebugLogMain is exactly 1, and kept by one client at a time.
#include <filesystem>

namespace tavrin {

std::filesystem::path ClientLogPath();
// Opens the log file when the setting asks for it; true when file output is on afterwards.
bool OpenClientLog();

}  // namespace tavrin
