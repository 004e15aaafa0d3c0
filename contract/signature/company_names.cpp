/*
 * Looks the name up in kCompanyNames by exact, case-sensitive equality, with no trimming.
 */
#include "contract/signature/company_names.h"

#include <algorithm>

namespace orvanta::trust {

bool IsCompanyName(std::string_view name) {
    return std::find(kCompanyNames.begin(), kCompanyNames.end(), name) != kCompanyNames.end();
}

}  // namespace orvanta::trust
