/*
 * Checks the device record enumeration against a test registry. AddDevice writes instances under
 * the device enumeration key, and EnumerateDeviceRecords reads them back sorted by instance id.
 * OpenDriverKey then follows a record's driver key to its class key. The second test covers a
 * machine with no records and a hive file that cannot be read.
 */
#include "platform/device_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"
#include "tests/support/device_fixture.h"
#include "tests/support/versions_test_support.h"

namespace {

using namespace platform;
using namespace versions_test;
using orvanta::test::TestEnv;

TEST(DeviceRecords, EveryInstanceOfEveryEnumeratorInNameOrder) {
    TestEnv env;
    AddDevice({"USB\\VID_04F2&PID_B2EA\\6&2a1b", "USB Video Device", "Integrated Camera",
               "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0000", TextValue("6.1.7600.16385")});
    AddDevice({"ACPI\\PNP0C0A\\1", "@battery.inf,%acpi\\pnp0c0a.devicedesc%;ACPI Battery",
               std::nullopt, std::nullopt, std::nullopt});
    // Stored in lower case, yet expected back as "ACPI\\PNP0A08\\0" and sorted before
    // "ACPI\\PNP0C0A\\1", so the id is reported upper-cased.
    AddDevice({"acpi\\PNP0A08\\0", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    {
        // Values of another type than text are no names.
        RegKey key;
        // The key is opened by the upper-case path although the instance was added in lower case,
        // so key lookup ignores case.
        ASSERT_EQ(RegOpenKey(Hive::LocalMachine, std::string(kDeviceEnumKey) + "\\ACPI\\PNP0A08\\0",
                             RegAccess::All, key),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue("DeviceDesc", REG_DWORD, RegDwordBytes(1)), ERROR_SUCCESS);
    }

    std::vector<DeviceRecord> records;
    ASSERT_EQ(EnumerateDeviceRecords(records), ERROR_SUCCESS);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].instanceId, "ACPI\\PNP0A08\\0");
    EXPECT_FALSE(records[0].deviceDesc);
    EXPECT_FALSE(records[0].friendlyName);
    EXPECT_FALSE(records[0].driverKey);
    EXPECT_EQ(records[1].instanceId, "ACPI\\PNP0C0A\\1");
    // The indirect "@battery.inf,...;ACPI Battery" description is reported as the text after its
    // semicolon.
    EXPECT_EQ(records[1].deviceDesc, "ACPI Battery");
    EXPECT_EQ(records[2].instanceId, "USB\\VID_04F2&PID_B2EA\\6&2a1b");
    EXPECT_EQ(records[2].deviceDesc, "USB Video Device");
    EXPECT_EQ(records[2].friendlyName, "Integrated Camera");
    EXPECT_EQ(records[2].driverKey, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0000");

    RegKey driver;
    ASSERT_EQ(OpenDriverKey(records[2], driver), ERROR_SUCCESS);
    RegValue value;
    // The value name is given in lower case, and the data are UTF-16LE bytes, hence the decode.
    ASSERT_EQ(driver.QueryValue("driverversion", value), ERROR_SUCCESS);
    EXPECT_EQ(FromUtf16LeBytes(value.data), "6.1.7600.16385");
    // Record 1 has no driver key; the failure also drops the key that driver held from the call
    // above.
    EXPECT_EQ(OpenDriverKey(records[1], driver), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(driver.valid());
}

TEST(DeviceRecords, MachineWithoutRecordsAndUnreadableHive) {
    TestEnv env;
    // Starts with one stale entry to show that the output vector is cleared rather than appended
    // to.
    std::vector<DeviceRecord> records{DeviceRecord{}};
    EXPECT_EQ(EnumerateDeviceRecords(records), ERROR_SUCCESS);
    EXPECT_TRUE(records.empty());
    AddDevice({"ROOT\\X\\0000", "X", std::nullopt, std::nullopt, std::nullopt});
    // A directory where the hive file was makes the read fail with some error other than success.
    std::filesystem::remove(HklmHivePath());
    std::filesystem::create_directories(HklmHivePath());
    EXPECT_NE(EnumerateDeviceRecords(records), ERROR_SUCCESS);
}

}  // namespace
