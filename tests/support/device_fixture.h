/*
 * AddDevice writes one device record into the machine hive. It creates a key under kDeviceEnumKey
 * named by the instance id, with optional DeviceDesc and FriendlyName texts. When a driver key is
 * given, it adds a Driver value and a key under kDriverClassKey that may hold DriverVersion. Each
 * ASSERT returns from AddDevice on failure, so later values stay unwritten.
 */
#pragma once
// Writes device records into the machine hive as Windows keeps them.
#include <gtest/gtest.h>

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
    ASSERT_EQ(RegCreateKey(Hive::LocalMachine, std::string(kDeviceEnumKey) + "\\" + d.instanceId,
                           RegAccess::All, key),
              ERROR_SUCCESS);
    if (d.deviceDesc) {
        ASSERT_EQ(key.SetValue("DeviceDesc", REG_SZ, RegTextBytes(*d.deviceDesc)), ERROR_SUCCESS);
    }
    if (d.friendlyName) {
        ASSERT_EQ(key.SetValue("FriendlyName", REG_SZ, RegTextBytes(*d.friendlyName)),
                  ERROR_SUCCESS);
    }
    // Without a driver key, no Driver value or class key is written and driverVersion is ignored.
    if (!d.driverKey)
        return;
    ASSERT_EQ(key.SetValue("Driver", REG_SZ, RegTextBytes(*d.driverKey)), ERROR_SUCCESS);
    RegKey driver;
    ASSERT_EQ(RegCreateKey(Hive::LocalMachine, std::string(kDriverClassKey) + "\\" + *d.driverKey,
                           RegAccess::All, driver),
              ERROR_SUCCESS);
    if (d.driverVersion) {
        // The value keeps its own type and bytes, so a test can store DriverVersion as a type
        // other than text.
        ASSERT_EQ(driver.SetValue("DriverVersion", d.driverVersion->type, d.driverVersion->data),
                  ERROR_SUCCESS);
    }
}

}  // namespace versions_test
