#pragma once
// Device records in the machine hive, laid out as Windows keeps them: one key per device instance
// under SYSTEM\CurrentControlSet\Enum\<enumerator>\<device>\<instance> (values DeviceDesc,
// FriendlyName, Driver) and its driver's key under SYSTEM\CurrentControlSet\Control\Class\<Driver>.
#include <optional>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/registry.h"

namespace platform {

inline constexpr char kDeviceEnumKey[] = "SYSTEM\\CurrentControlSet\\Enum";
inline constexpr char kDriverClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class";

struct DeviceRecord {
    std::string instanceId;                   // "<enumerator>\<device>\<instance>"
    std::optional<std::string> deviceDesc;    // DeviceDesc
    std::optional<std::string> friendlyName;  // FriendlyName
    std::optional<std::string> driverKey;     // Driver: "{class guid}\0003"
};

// Every device instance of every class, present or not, in name order. A machine without device
// records gives an empty list; a hive that cannot be read fails with its error.
[[nodiscard]] ErrorCode EnumerateDeviceRecords(std::vector<DeviceRecord>& out);

// Opens the device's driver key for reading; ERROR_FILE_NOT_FOUND when the record names no
// driver or its key is missing.
[[nodiscard]] ErrorCode OpenDriverKey(const DeviceRecord& device, RegKey& out);

}  // namespace platform
