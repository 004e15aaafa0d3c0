#include "client/machine/versions/install_check.h"

#include <string>

#include "common/log.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace tavrin {

bool InstallCheckGUID(std::string_view guid) {
    const std::string path = kUninstallKey + std::string(guid);
    if (platform::Utf16Length(path) > kMaxUninstallPathChars) {
        orvanta::Log("InstallCheckGUID: key path too long");
        return false;
    }
    orvanta::Log("InstallCheckGUID: (%s)", path.c_str());
    // The feed names one program: a "\" would reach keys below another one, and an empty name
    // would find the uninstall list itself.
    if (guid.empty() || guid.find('\\') != std::string_view::npos) {
        orvanta::Log("Unmatched");
        return false;
    }
    platform::RegKey key;
    if (platform::RegOpenKey(platform::Hive::LocalMachine, path, platform::RegAccess::Read, key) ==
        platform::ERROR_SUCCESS)
        return true;
    orvanta::Log("Unmatched");
    return false;
}

}  // namespace tavrin
