/*
 * Reads and writes values under the local-machine hive. The two reads reject any value of the
 * wrong type or size. The write goes to the key one level above the product key.
 */
#include "service/trust/machine_text.h"

#include "contract/service_contract.h"
#include "platform/byte_order.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace orvanta::trust {

std::optional<std::string> ReadProductText(std::string_view name, std::size_t maxUnits) {
    platform::RegValue value;
    // Each UTF-16 unit takes two bytes, so the default 260-unit limit admits at most 520 bytes of
    // data.
    if (platform::RegGetValue(platform::Hive::LocalMachine, kProductKey, name, value) !=
            platform::ERROR_SUCCESS ||
        !platform::IsRegTextType(value.type) || value.data.size() > 2 * maxUnits)
        return std::nullopt;
    return platform::FromUtf16LeBytes(value.data);
}

std::optional<std::uint32_t> ReadProductDword(std::string_view name) {
    platform::RegValue value;
    if (platform::RegGetValue(platform::Hive::LocalMachine, kProductKey, name, value) !=
            platform::ERROR_SUCCESS ||
        value.type != platform::REG_DWORD || value.data.size() != 4)
        return std::nullopt;
    // The four data bytes are read as a little-endian number.
    return platform::LoadLe<std::uint32_t>(value.data.data());
}

bool WriteMakerText(std::string_view name, std::string_view text) {
    const std::string_view product(kProductKey);
    // Cutting at the last backslash gives the parent key; with no backslash, rfind gives npos and
    // the whole product key is used.
    const std::string_view maker = product.substr(0, product.rfind('\\'));
    platform::RegKey key;
    if (platform::RegCreateKey(platform::Hive::LocalMachine, maker, platform::RegAccess::All,
                               key) != platform::ERROR_SUCCESS)
        return false;
    return key.SetValue(name, platform::REG_SZ, platform::RegTextBytes(text, true)) ==
           platform::ERROR_SUCCESS;
}

}  // namespace orvanta::trust
