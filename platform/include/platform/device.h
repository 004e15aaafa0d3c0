#pragma once
// Devices in the Windows manner: interface records in the machine hive, a device path that is a
// Unix socket, and DeviceIoControl as one framed request and reply on it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/last_error.h"
#include "platform/registry.h"

namespace platform {

inline constexpr char kDeviceClassesKey[] = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses";

// One interface of a device interface class.
struct DeviceInterface {
    std::string devicePath;  // the socket to open
    std::string instanceId;  // "<enumerator>\<device>\<instance>"
};

// The present interfaces of a class ("{80DCC0C5-...}"), in the order of their records.
ErrorCode EnumeratePresentInterfaces(std::string_view classGuid, std::vector<DeviceInterface>& out);
// Opens the driver key of the interface's device for reading.
ErrorCode OpenInterfaceDriverKey(const DeviceInterface& device, RegKey& out);

// An open device: one connection to its socket. Handles are independent of each other.
// Largest input one request may carry.
inline constexpr std::uint32_t kMaxIoInputBytes = 1u << 20;

class DeviceHandle {
  public:
    DeviceHandle() = default;
    ~DeviceHandle();
    DeviceHandle(DeviceHandle&& other) noexcept;
    DeviceHandle& operator=(DeviceHandle&& other) noexcept;
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    // Opens a device path; on failure the handle is invalid and the last error says why.
    static DeviceHandle Open(const std::string& devicePath);
    bool valid() const { return fd_ >= 0; }
    void Close();

    // Sends one request. Answers the driver's success flag and sets the last error to the
    // driver's error number (ERROR_SUCCESS on success); output holds the bytes it returned, at
    // most outCapacity. A broken connection fails with ERROR_GEN_FAILURE and no output.
    bool IoControl(std::uint32_t code, std::span<const std::uint8_t> input,
                   std::uint32_t outCapacity, std::vector<std::uint8_t>& output);

  private:
    explicit DeviceHandle(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// --- The driver's side. ---

// What a driver registers for its device.
struct DeviceRegistration {
    std::string interfaceClassGuid;  // "{80DCC0C5-BD3E-4BC0-8A06-11EAE4AE7224}"
    std::string instanceId;          // "ROOT\ORVANTAPLATFORM\0000"
    std::string deviceDesc;
    std::string friendlyName;
    std::string setupClassGuid;  // the driver's class key folder
    std::string driverVersion;   // "1.0.8.0"
    std::string providerName;
    std::string devicePath;  // the socket the driver serves
};

// Writes the interface, instance and driver-key records and marks the interface present or not.
ErrorCode RegisterDevice(const DeviceRegistration& device, bool present);

}  // namespace platform
