#pragma once
// Quorrel, the desktop opener: a one-pixel window shown for about a second, so that the desktop
// takes the foreground back after the notice window leaves the topmost band.
#include <string_view>

namespace quorrel {

// The start delay in seconds: the number after a leading "-" or "/" (blanks and a sign allowed
// before it, read up to the first other character, 0 without digits); 0 for any other text.
// The value stays within the range of a 32-bit long, as on Windows.
long ParseDelay(std::string_view commandLine);

// Runs the program with its argument text and answers its exit code (0).
int QuorrelMain(std::string_view commandLine);

}  // namespace quorrel
