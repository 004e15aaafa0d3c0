#pragma once
// Whether a program is registered as installed: its key below the machine's uninstall list.
#include <cstddef>
#include <string_view>

namespace tavrin {

inline constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The longest key path, in UTF-16 units.
inline constexpr std::size_t kMaxUninstallPathChars = 259;

// True when HKLM\SOFTWARE\...\Uninstall\<guid> exists. The text must be one key name; an empty
// one, one holding "\" or a path over the limit answers false. Programs here are native, so
// there is one registry view and no second look through a 64-bit one.
bool InstallCheckGUID(std::string_view guid);

}  // namespace tavrin
