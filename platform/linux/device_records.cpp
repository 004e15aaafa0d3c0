/*
 * Lists every device instance recorded below the enumeration root by walking its three levels of
 * enumerator, device and instance keys, and opens the driver class key that an instance names.
 * Keys removed during the walk are tolerated, and text values are read the way the device
 * properties show them.
 */
#include "platform/device_records.h"

#include <string_view>

#include "platform/text.h"

namespace platform {
namespace {

std::string Join(std::string_view a, std::string_view b) {
    std::string path(a);
    path += '\\';
    path += b;
    return path;
}

// A text value as the device properties give it. Windows keeps some descriptions as an indirect
// string "@file.inf,%key%;Text" and shows its text after the first ";".
std::optional<std::string> TextValue(const RegKey& key, std::string_view name) {
    RegValue value;
    if (key.QueryValue(name, value) != ERROR_SUCCESS || !IsRegTextType(value.type))
        return std::nullopt;
    std::string text = FromUtf16LeBytes(value.data);
    // Text without a semicolon keeps its leading "@"; otherwise only the part after the first ";"
    // is kept.
    if (!text.empty() && text.front() == '@') {
        if (const auto semicolon = text.find(';'); semicolon != std::string::npos)
            text.erase(0, semicolon + 1);
    }
    return text;
}

// Subkey names of a key below the enumeration root; a key that vanished meanwhile has none.
ErrorCode Subkeys(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    RegKey key;
    ErrorCode err = RegOpenKey(Hive::LocalMachine, path, RegAccess::Read, key);
    if (err == ERROR_SUCCESS)
        err = key.EnumSubkeys(names);
    // A key that is missing, or deleted between listing and opening, reads as having no subkeys.
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_KEY_DELETED ? ERROR_SUCCESS : err;
}

}  // namespace

ErrorCode EnumerateDeviceRecords(std::vector<DeviceRecord>& out) {
    out.clear();
    std::vector<std::string> enumerators;
    if (const ErrorCode err = Subkeys(kDeviceEnumKey, enumerators); err != ERROR_SUCCESS)
        return err;
    std::vector<DeviceRecord> records;
    std::vector<std::string> devices;
    std::vector<std::string> instances;
    // The three name vectors are reused on each pass; Subkeys clears each one before filling it.
    for (const auto& enumerator : enumerators) {
        const std::string enumeratorPath = Join(kDeviceEnumKey, enumerator);
        if (const ErrorCode err = Subkeys(enumeratorPath, devices); err != ERROR_SUCCESS)
            return err;
        for (const auto& device : devices) {
            const std::string devicePath = Join(enumeratorPath, device);
            if (const ErrorCode err = Subkeys(devicePath, instances); err != ERROR_SUCCESS)
                return err;
            for (const auto& instance : instances) {
                RegKey key;
                const ErrorCode err = RegOpenKey(Hive::LocalMachine, Join(devicePath, instance),
                                                 RegAccess::Read, key);
                // An instance key that vanished is skipped; any other error aborts the walk and
                // leaves out empty.
                if (err == ERROR_FILE_NOT_FOUND)
                    continue;
                if (err != ERROR_SUCCESS)
                    return err;
                DeviceRecord record;
                // The instance ID joins the three names with backslashes, so ROOT, X and 0000 give
                // ROOT\X\0000.
                record.instanceId = Join(Join(enumerator, device), instance);
                record.deviceDesc = TextValue(key, "DeviceDesc");
                record.friendlyName = TextValue(key, "FriendlyName");
                record.driverKey = TextValue(key, "Driver");
                records.push_back(std::move(record));
            }
        }
    }
    // out is replaced only after the whole walk has succeeded.
    out = std::move(records);
    return ERROR_SUCCESS;
}

ErrorCode OpenDriverKey(const DeviceRecord& device, RegKey& out) {
    // Closed first, so every failure leaves out closed; an absent or empty Driver value is
    // reported as ERROR_FILE_NOT_FOUND.
    out.Close();
    if (!device.driverKey || device.driverKey->empty())
        return ERROR_FILE_NOT_FOUND;
    return RegOpenKey(Hive::LocalMachine, Join(kDriverClassKey, *device.driverKey), RegAccess::Read,
                      out);
}

}  // namespace platform
