#pragma once
// The operating-system condition of a notice: true when the running Windows satisfies one of the
// parts of the condition text (see os_condition.h for the grammar).
#include <string_view>

#include "client/machine/versions/win_version.h"

namespace tavrin {

// Tests the condition against the process's record (ProcessWinVersion()).
bool OSCheck(std::string_view condition);
// Tests it against the given record, whose product type the test refreshes from its query.
bool OSCheck(std::string_view condition, CWinVersion& winVersion);

}  // namespace tavrin
