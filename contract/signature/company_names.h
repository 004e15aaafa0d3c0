#pragma once
// The maker's names that a program's CompanyName and its signer's common name must carry: the
// former name and the current one, compared exactly.
#include <string_view>

#include "contract/maker.h"

namespace orvanta::trust {

[[nodiscard]] bool IsCompanyName(std::string_view name);

}  // namespace orvanta::trust
