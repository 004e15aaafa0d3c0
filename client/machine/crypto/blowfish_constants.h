#pragma once
// The standard Blowfish start values that every keying begins from.
#include "client/machine/crypto/blowfish.h"

namespace tavrin::crypto {

extern const BlowfishContext kBlowfishInitial;

}  // namespace tavrin::crypto
