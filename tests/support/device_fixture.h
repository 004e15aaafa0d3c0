#pragma once
// Writes device records into the machine hive as Windows keeps them.
#include <optional>
#include <string>

#include "platform/device_records.h"
#include "platform/registry.h"

namespace versions_test {

struct DeviceEntry {
    std::string instanceId;  // "<enumerator>\<device>\<instance>"
    std::optional<std::string> deviceDesc;
    std::optional<std::string> friendlyName;
    std::optional<std::string> driverKey;
    std::optional<platform::RegValue> driverVersion;  // written below the driver key
};

inline platform::RegValue TextValue(const std::string& text) {
    return platform::RegValue{platform::REG_SZ, platform::RegTextBytes(text)};
}

inline void AddDevice(const DeviceEntry& d) {
    using namespace platform;
    RegKey key;
    RegCreateKey(Hive::LocalMachine, std::string(kDeviceEnumKey) + "\\" + d.instanceId,
                 RegAccess::All, key);
    if (d.deviceDesc)
        key.SetValue("DeviceDesc", REG_SZ, RegTextBytes(*d.deviceDesc));
    if (d.friendlyName)
        key.SetValue("FriendlyName", REG_SZ, RegTextBytes(*d.friendlyName));
    if (!d.driverKey)
        return;
    key.SetValue("Driver", REG_SZ, RegTextBytes(*d.driverKey));
    RegKey driver;
    RegCreateKey(Hive::LocalMachine, std::string(kDriverClassKey) + "\\" + *d.driverKey,
                 RegAccess::All, driver);
    if (d.driverVersion)
        driver.SetValue("DriverVersion", d.driverVersion->type, d.driverVersion->data);
}

}  // namespace versions_test
