/*
 * Decides which HKLM paths and values a client may write or create, working on a case-folded split
 * of each path into backslash-separated components. InsideMakerKey and StateDepth match the maker
 * or product key with or without the WOW6432Node level; StateDepth then counts the numeric
 * components below the product key, and ClientMayWrite picks the names and types it allows by that
 * depth.
 */
#include "contract/channel/client_writes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "contract/service_contract.h"
#include "platform/byte_order.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace tavrin::channel {
namespace {

// Path components without empty ones, folded for comparison unless asked to keep their case.
std::vector<std::string> Components(std::string_view path, bool fold = true) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // start runs up to path.size() so the last component is taken; empty components are dropped,
    // so "\A\\B\" gives only A and B.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('\\', start), path.size());
        if (end > start) {
            const std::string_view part = path.substr(start, end - start);
            parts.push_back(fold ? platform::FoldCase(part) : std::string(part));
        }
        start = end + 1;
    }
    return parts;
}

}  // namespace

bool InsideMakerKey(std::string_view path) {
    const auto parts = Components(path);
    if (parts.size() >= 2 && parts[0] == "SOFTWARE" && parts[1] == "ORVANTA")
        return true;
    return parts.size() >= 3 && parts[0] == "SOFTWARE" && parts[1] == "WOW6432NODE" &&
           parts[2] == "ORVANTA";
}

namespace {

bool IsNumber(const std::string& part) {
    // Digits only, at most 20, enough for any unsigned 64-bit decimal.
    return !part.empty() && part.size() <= 20 &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Is(std::string_view name, std::string_view wanted) {
    return platform::FoldCase(name) == platform::FoldCase(wanted);
}

}  // namespace

std::optional<std::size_t> StateDepth(std::string_view path) {
    const auto parts = Components(path);
    const auto product = Components(orvanta::kProductKey);  // Software\Orvanta\Tavrin
    std::size_t at = 0;
    // The WOW64 form inserts WOW6432NODE after the first component, so for a product key of n
    // components the numeric parts start at n + 1.
    if (parts.size() >= product.size() && std::equal(product.begin(), product.end(), parts.begin()))
        at = product.size();
    else if (parts.size() >= product.size() + 1 && parts[0] == product[0] &&
             parts[1] == "WOW6432NODE" &&
             std::equal(product.begin() + 1, product.end(), parts.begin() + 2))
        at = product.size() + 1;
    else
        return std::nullopt;
    const std::size_t depth = parts.size() - at;
    // Product key plus 7\12\3 gives depth 3; a fourth level or any non-numeric component gives
    // nullopt.
    if (depth > 3 ||
        !std::all_of(parts.begin() + static_cast<std::ptrdiff_t>(at), parts.end(), IsNumber))
        return std::nullopt;
    return depth;
}

std::vector<std::string> StateKeyLineage(std::string_view path) {
    const auto depth = StateDepth(path);
    if (!depth)
        return {};
    const auto parts = Components(path, false);
    std::vector<std::string> lineage;
    std::string key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        key += (i == 0 ? "" : "\\") + parts[i];
        // Only keys from the product key down are kept: for 5 components at depth 2, i >= 2 adds
        // the keys of 3, 4 and 5 components, each at the front, so the path comes first and the
        // product key last. Unfolded components keep the caller's case.
        if (i + 1 >= parts.size() - *depth)
            lineage.insert(lineage.begin(), key);
    }
    return lineage;
}

bool ClientMayWrite(std::string_view path, std::string_view name, std::uint32_t type,
                    std::span<const std::uint8_t> data) {
    const auto depth = StateDepth(path);
    if (!depth)
        return false;
    // The limit counts the bytes as stored, terminator included.
    const bool text = type == platform::REG_SZ && data.size() <= kMaxClientTextBytes;
    const bool dword = type == platform::REG_DWORD && data.size() == 4;
    switch (*depth) {
        case 0:
            if (Is(name, orvanta::kUpdateModuleUrl))
                return text;
            // Enable only ever goes back to 0: the client's own reset of a value it cannot use.
            if (Is(name, "Enable"))
                return dword && platform::LoadLe<std::uint32_t>(data.data()) == 0;
            // Both packs' four names are tried in order, and the first match decides.
            for (const auto& pack : kBatteryCacheNames) {
                if (Is(name, pack.name) || Is(name, pack.lot))
                    return text;
                if (Is(name, pack.capacity))
                    return dword;
                if (Is(name, pack.id))
                    return type == platform::REG_QWORD && data.size() == 8;
            }
            return false;
        case 1:
            if (Is(name, kStateSendAgreement))
                return dword;
            return Is(name, kStatePreviousInfo) && text;
        case 3:
            return (Is(name, kStateRead) || Is(name, kStateClose)) && dword;
        // Depth 2 lands here: no value may be written at an item key, though ClientMayCreateKey
        // allows the key itself.
        default:
            return false;
    }
}

bool ClientMayCreateKey(std::string_view path) {
    return StateDepth(path).has_value();
}

}  // namespace tavrin::channel
