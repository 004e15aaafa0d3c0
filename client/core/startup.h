#pragma once
// The client program's start-up checks, its run and its orderly end.
#include <string_view>

namespace tavrin {

// Exit code when the context cannot be allocated (STATUS_NO_MEMORY).
inline constexpr int kExitNoMemory = static_cast<int>(0xC0000017u);

// Runs the client: argumentText is everything on the command line after the program name.
// Answers the exit code: 0 for every orderly end and refusal, 1 without a driver channel.
int TavrinMain(std::string_view argumentText);

}  // namespace tavrin
