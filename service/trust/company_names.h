#pragma once
// The maker's names that a program's CompanyName and its signer's common name must carry: the
// former name and the current one, compared exactly.
#include <array>
#include <string_view>

namespace orvanta::trust {

inline constexpr std::array<std::string_view, 2> kCompanyNames = {
    "Kelvoran Electric Industrial Co., Ltd.", "Orvanta Corporation"};

bool IsCompanyName(std::string_view name);

}  // namespace orvanta::trust
