/*
 * Checks GetDriverVersion, which walks every device record in instance-id order and compares the
 * wanted name with each description and friendly name. For the first match it opens the driver key
 * and parses its DriverVersion text into four numbers. LogCapture lets the tests check the order
 * of the log messages, the buffer allocations (HeapLines masks their addresses) and the error line
 * of each failure path. On any failure the output must keep its prior value, which the tests check
 * with 7.7.7.7.
 */
#include "client/machine/versions/driver_version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "tests/support/device_fixture.h"
#include "tests/support/versions_test_support.h"

namespace tavrin {
namespace {

using namespace versions_test;
using orvanta::test::TestEnv;
using platform::RegValue;

constexpr char kClass[] = "{4d36e97d-e325-11ce-bfc1-08002be10318}";

// For example, DriverKey(2) gives the class GUID followed by "\\0002", since %04d pads the index
// to four digits.
std::string DriverKey(int n) {
    char index[8];
    std::snprintf(index, sizeof index, "%04d", n);
    return std::string(kClass) + "\\" + index;
}

// The buffer lines of the log with their addresses, which differ from run to run, as "P".
std::vector<std::string> HeapLines(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        // rfind at position 0 only looks at the start, which makes this a prefix test.
        if (m.rfind("Heap", 0) == 0)
            out.push_back(std::regex_replace(m, std::regex("0x[0-9a-f]+"), "P"));
    }
    return out;
}

// Log messages without the buffer lines.
std::vector<std::string> WithoutHeapLines(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        if (m.rfind("Heap", 0) != 0)
            out.push_back(m);
    }
    return out;
}

class DriverVersionTest : public ::testing::Test {
  protected:
    // Three devices in name order: ACPI\..., PCI\... (two instances).
    void SetUp() override {
        AddDevice({"ACPI\\PNP0C0A\\1", "Microsoft ACPI-Compliant Control Method Battery",
                   std::nullopt, DriverKey(1), TextValue("10.0.19041.1")});
        AddDevice({"PCI\\VEN_8086&DEV_1E03\\3&11583659&0&FA", "Standard SATA AHCI Controller",
                   "Orvanta Storage Controller", DriverKey(2), TextValue("6.1.12.305")});
        AddDevice({"PCI\\VEN_8086&DEV_1E03\\3&11583659&0&FB", "Orvanta Storage Controller",
                   std::nullopt, DriverKey(3), TextValue("9.9.9.9")});
    }

    TestEnv env_;
};

TEST_F(DriverVersionTest, FoundByFriendlyNameBeforeALaterDescription) {
    LogCapture log;
    DriverVersion v{};
    ASSERT_TRUE(GetDriverVersion("Orvanta Storage Controller", v));
    EXPECT_EQ(v, (DriverVersion{6, 1, 12, 305}));
    // The third DeviceDesc line is FA's friendly name, logged under the same label after its
    // description. The log stops there, so FB is never read.
    EXPECT_EQ(WithoutHeapLines(log.Messages()),
              (std::vector<std::string>{
                  "GetDriverVersion",
                  "DeviceDesc: Microsoft ACPI-Compliant Control Method Battery",
                  "DeviceDesc: Standard SATA AHCI Controller",
                  "DeviceDesc: Orvanta Storage Controller",
                  "Device found",
                  "Version: 6.1.12.305",
              }));
}

TEST_F(DriverVersionTest, FoundByDescription) {
    DriverVersion v{};
    ASSERT_TRUE(GetDriverVersion("Microsoft ACPI-Compliant Control Method Battery", v));
    EXPECT_EQ(v, (DriverVersion{10, 0, 19041, 1}));
    ASSERT_TRUE(GetDriverVersion("Standard SATA AHCI Controller", v));
    EXPECT_EQ(v, (DriverVersion{6, 1, 12, 305}));
}

// Other case, a trailing space, a prefix and the empty name each fail, so the comparison is exact
// and the search runs through every record.
TEST_F(DriverVersionTest, NamesCompareExactly) {
    for (const char* name :
         {"orvanta storage controller", "Orvanta Storage Controller ", "Orvanta Storage", ""}) {
        SCOPED_TRACE(name);
        LogCapture log;
        DriverVersion v{7, 7, 7, 7};
        EXPECT_FALSE(GetDriverVersion(name, v));
        EXPECT_EQ(v, (DriverVersion{7, 7, 7, 7}));
        const auto messages = log.Messages();
        ASSERT_GE(messages.size(), 2u);
        // The last two messages show that the enumeration ran out (ERROR_NO_MORE_ITEMS) before the
        // not-found verdict.
        EXPECT_EQ(messages[messages.size() - 2], ErrorLine(platform::ERROR_NO_MORE_ITEMS));
        EXPECT_EQ(messages.back(), "Device not found");
    }
}

TEST_F(DriverVersionTest, BufferGrowsForALongerProperty) {
    LogCapture log;
    DriverVersion v{};
    ASSERT_TRUE(GetDriverVersion("Orvanta Storage Controller", v));
    // The first description (47 characters) sets the size; the shorter ones fit.
    EXPECT_EQ(HeapLines(log.Messages()), (std::vector<std::string>{"HeapAlloc P:96"}));
    // ROOT\... sorts after PCI\..., so these two are read last. "A" fits in 96 bytes, while 60 'b'
    // need (60 + 1) * 2 = 122, so the old buffer is freed before the larger one is taken.
    AddDevice({"ROOT\\A\\0000", "A", std::nullopt, std::nullopt, std::nullopt});
    AddDevice({"ROOT\\B\\0000", std::string(60, 'b'), std::nullopt, std::nullopt, std::nullopt});
    LogCapture again;
    EXPECT_FALSE(GetDriverVersion("none", v));
    EXPECT_EQ(HeapLines(again.Messages()),
              (std::vector<std::string>{"HeapAlloc P:96", "HeapFree P", "HeapAlloc P:122"}));
}

TEST_F(DriverVersionTest, DriverKeyAndValueFailures) {
    // Four ways to fail after the name matches: no Driver value, a Driver value naming a missing
    // key, a key without DriverVersion, and a DriverVersion stored as a DWORD rather than text.
    AddDevice({"ROOT\\NODRIVER\\0000", "No driver", std::nullopt, std::nullopt, std::nullopt});
    AddDevice({"ROOT\\NOVALUE\\0000", "No value", std::nullopt, DriverKey(10), std::nullopt});
    AddDevice({"ROOT\\DWORD\\0000", "Number", std::nullopt, DriverKey(11),
               RegValue{platform::REG_DWORD, platform::RegDwordBytes(6)}});
    // A Driver value naming a key that is not there.
    AddDevice({"ROOT\\DANGLING\\0000", "Dangling", std::nullopt, std::nullopt, std::nullopt});
    {
        platform::RegKey key;
        ASSERT_EQ(
            platform::RegOpenKey(platform::Hive::LocalMachine,
                                 std::string(platform::kDeviceEnumKey) + "\\ROOT\\DANGLING\\0000",
                                 platform::RegAccess::All, key),
            platform::ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue("Driver", platform::REG_SZ, platform::RegTextBytes(DriverKey(99))),
                  platform::ERROR_SUCCESS);
    }
    // tail holds the messages that the log must end with for that device.
    struct Row {
        const char* device;
        std::vector<std::string> tail;
    };
    const std::vector<Row> rows = {
        {"No driver", {"Device found", "SetupDiOpenDevRegKey failed"}},
        {"Dangling", {"Device found", "SetupDiOpenDevRegKey failed"}},
        {"No value",
         {"Device found", "RegQueryValueExW failed", ErrorLine(platform::ERROR_FILE_NOT_FOUND)}},
        {"Number",
         {"Device found", "RegQueryValueExW failed", ErrorLine(platform::ERROR_INVALID_DATA)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device);
        LogCapture log;
        DriverVersion v{7, 7, 7, 7};
        EXPECT_FALSE(GetDriverVersion(row.device, v));
        EXPECT_EQ(v, (DriverVersion{7, 7, 7, 7}));
        const auto messages = log.Messages();
        ASSERT_GE(messages.size(), row.tail.size());
        EXPECT_EQ(std::vector<std::string>(messages.end() - row.tail.size(), messages.end()),
                  row.tail);
    }
}

TEST(DriverVersionValue, VersionTextTable) {
    struct Row {
        std::string text;
        std::optional<DriverVersion> version;
    };
    // The rows show that the first run of four dot-separated numbers anywhere in the text is
    // taken. Three parts are not enough, a fifth part is ignored, an empty part breaks a run so a
    // later run is used, and leading zeros are allowed.
    const std::vector<Row> rows = {
        {"6.1.12.305", DriverVersion{6, 1, 12, 305}},
        {"6.1.12", std::nullopt},
        {"10.0.19041.1 (WinBuild.160101.0800)", DriverVersion{10, 0, 19041, 1}},
        {"v1.2.3.4.5", DriverVersion{1, 2, 3, 4}},
        {"1.2.3..4 then 5.6.7.8", DriverVersion{5, 6, 7, 8}},
        {"0065535.0.0.1", DriverVersion{65535, 0, 0, 1}},
        // A part above 16 bits would compare as some other version.
        {"65536.0.0.1", std::nullopt},
        {"99999999999999999999.1.1.1", std::nullopt},
        {"", std::nullopt},
        {"1.2.3.4" + std::string(300, ' '), std::nullopt},
        {std::string(100000, '1') + ".1.1.1", std::nullopt},
    };
    for (const auto& row : rows) {
        // Truncated so that the 100000-character row keeps the trace readable.
        SCOPED_TRACE(row.text.substr(0, 40));
        // A fresh environment for each row, so only this row's device is registered.
        TestEnv env;
        AddDevice({"ROOT\\ORVANTA\\0000", "Orvanta Platform Device", std::nullopt, DriverKey(0),
                   TextValue(row.text)});
        LogCapture log;
        DriverVersion v{7, 7, 7, 7};
        EXPECT_EQ(GetDriverVersion("Orvanta Platform Device", v), row.version.has_value());
        EXPECT_EQ(v, row.version.value_or(DriverVersion{7, 7, 7, 7}));
        const auto messages = log.Messages();
        ASSERT_FALSE(messages.empty());
        // A refused text ends the log with the "Invalid version string: " line; an accepted one
        // ends with the full text as it was read.
        if (!row.version) {
            EXPECT_EQ(messages.back().rfind("Invalid version string: ", 0), 0u) << messages.back();
        } else {
            EXPECT_EQ(messages.back(), "Version: " + row.text);
        }
    }
}

// The device is written by RegisterDevice rather than AddDevice. Both its description and its
// friendly name lead to the same driver version.
TEST(DriverVersionMachine, DeviceRegisteredByTheDeviceLayerIsFound) {
    TestEnv env;
    platform::DeviceRegistration device;
    device.interfaceClassGuid = "{80DCC0C5-BD3E-4BC0-8A06-11EAE4AE7224}";
    device.instanceId = "ROOT\\ORVANTAPLATFORM\\0000";
    device.deviceDesc = "Orvanta Platform Device";
    device.friendlyName = "Orvanta Platform Driver";
    device.setupClassGuid = "{4d36e97d-e325-11ce-bfc1-08002be10318}";
    device.driverVersion = "1.0.8.0";
    device.devicePath = (env.root() / "platform.sock").string();
    // Registered but not present: the check looks at every device, present or not.
    ASSERT_EQ(platform::RegisterDevice(device, false), platform::ERROR_SUCCESS);
    for (const char* name : {"Orvanta Platform Device", "Orvanta Platform Driver"}) {
        DriverVersion v{};
        ASSERT_TRUE(GetDriverVersion(name, v)) << name;
        EXPECT_EQ(v, (DriverVersion{1, 0, 8, 0}));
    }
}

TEST(DriverVersionMachine, NoRecordsAndUnreadableHive) {
    TestEnv env;
    LogCapture log;
    DriverVersion v{};
    // With no devices at all, the enumeration ends at once and logs ERROR_NO_MORE_ITEMS before the
    // not-found line.
    EXPECT_FALSE(GetDriverVersion("Anything", v));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"GetDriverVersion",
                                                        ErrorLine(platform::ERROR_NO_MORE_ITEMS),
                                                        "Device not found"}));
    // A hive that cannot be opened at all.
    std::filesystem::create_directories(platform::HklmHivePath());
    // A directory where the hive file should be makes the device list itself fail, so no device
    // lines are logged.
    LogCapture again;
    EXPECT_FALSE(GetDriverVersion("Anything", v));
    EXPECT_EQ(again.Messages(),
              (std::vector<std::string>{"GetDriverVersion", "SetupDiGetClassDevs failed"}));
}

}  // namespace
}  // namespace tavrin
