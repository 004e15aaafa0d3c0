#pragma once
// The standard Blowfish start values that every keying begins from.
#include "contract/crypto/blowfish.h"

namespace tavrin::crypto {

extern const BlowfishSchedule kBlowfishInitial;

}  // namespace tavrin::crypto
