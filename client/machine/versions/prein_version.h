#pragma once
// The version of the pre-installed software image, read from the machine's version file.
#include "client/machine/versions/voxa_version.h"

namespace tavrin {

// The text read from the version file: at most four lines, at most this many characters.
inline constexpr std::size_t kMaxPreinTextChars = 259;

// True when the version file could be read; version is written only when a version is found in
// its first four lines. A file longer than the limit counts as unreadable.
bool GetPreinVersion(CVoxaVersion& version);

}  // namespace tavrin
