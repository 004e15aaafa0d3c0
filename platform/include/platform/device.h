#pragma once
// Devices in the Windows manner: interface records in the machine hive, a device path that is a
// Unix socket, and DeviceIoControl as one framed request and reply on it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/last_error.h"
#include "platform/registry.h"
#include "platform/unique_fd.h"

namespace platform {

inline constexpr char kDeviceClassesKey[] = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses";

// One interface of a device interface class.
struct DeviceInterface {
    std::string devicePath;  // the socket to open
    std::string instanceId;  // "<enumerator>\<device>\<instance>"
};

// The present interfaces of a class ("{80DCC0C5-...}"), in the order of their records.
[[nodiscard]] ErrorCode EnumeratePresentInterfaces(std::string_view classGuid,
                                                   std::vector<DeviceInterface>& out);
// Opens the driver key of the interface's device for reading.
[[nodiscard]] ErrorCode OpenInterfaceDriverKey(const DeviceInterface& device, RegKey& out);

// An open device: one connection to its socket. Handles are independent of each other.
// Largest input one request may carry.
inline constexpr std::uint32_t kMaxIoInputBytes = 1u << 20;
// How long opening a device may take, and one request with its reply. A request may wait for the
// driver's hive writes, so its time is generous; a driver that does not answer in it (stopped,
// hung) fails the request with ERROR_TIMEOUT.
inline constexpr int kDeviceOpenTimeoutMs = 5000;
inline constexpr int kDeviceRequestTimeoutMs = 15000;

class DeviceHandle {
  public:
    DeviceHandle() = default;
    ~DeviceHandle() = default;
    DeviceHandle(DeviceHandle&& other) noexcept = default;
    DeviceHandle& operator=(DeviceHandle&& other) noexcept = default;
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    // Opens a device path; on failure the handle is invalid and the last error says why.
    static DeviceHandle Open(const std::string& devicePath);
    bool valid() const { return fd_.valid(); }
    void Close();

    // Sends one request. Answers the driver's success flag and sets the last error to the
    // driver's error number (ERROR_SUCCESS on success); output holds the bytes it returned, at
    // most outCapacity. A broken connection fails with ERROR_GEN_FAILURE and no output, a driver
    // that does not answer in time with ERROR_TIMEOUT; either closes the handle, and later
    // requests on it fail with the same error.
    [[nodiscard]] bool IoControl(std::uint32_t code, std::span<const std::uint8_t> input,
                                 std::uint32_t outCapacity, std::vector<std::uint8_t>& output);

  private:
    explicit DeviceHandle(UniqueFd fd) : fd_(std::move(fd)) {}
    [[nodiscard]] bool Broken(ErrorCode why);
    UniqueFd fd_;
    ErrorCode closedBy_ = ERROR_INVALID_HANDLE;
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
[[nodiscard]] ErrorCode RegisterDevice(const DeviceRegistration& device, bool present);

// What a driver that could not clean up (a crash) left behind: an interface of the device marked
// present whose socket nobody serves. Marks it absent and removes the socket file; true when
// there was one. A socket that is still served is left alone.
[[nodiscard]] bool SweepStaleInterface(std::string_view classGuid, std::string_view instanceId);

}  // namespace platform
