/*
 * Keeps device interfaces in the registry layer and talks to their drivers over Unix stream
 * sockets. RegisterDevice writes the instance, driver and interface records.
 * EnumeratePresentInterfaces lists the interfaces whose Control key has a nonzero Linked value,
 * and OpenInterfaceDriverKey follows an instance's Driver value into the driver class key.
 * DeviceHandle::Open connects to an interface's SymbolicLink path as a socket, and IoControl
 * exchanges one framed request and reply over it. SweepStaleInterface joins the two halves: a
 * listed interface whose socket no longer answers loses its socket file and its Linked flag.
 */
#include "platform/device.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/device_records.h"
#include "platform/linux/socket_io.h"
#include "platform/text.h"

namespace platform {
namespace {

using detail::GetU32;
using detail::PutU32;
using detail::Transfer;
using detail::TransferAll;

constexpr const char* kEnumKey = kDeviceEnumKey;
constexpr const char* kClassKey = kDriverClassKey;

// "ROOT\X\0000" becomes "##?#ROOT#X#0000#{guid}", the name Windows gives the interface key.
std::string InterfaceKeyName(const std::string& instanceId, const std::string& classGuid) {
    // Every backslash is replaced, in the class GUID as well as the instance ID, so the result is
    // a single key name.
    std::string name = "##?#" + instanceId + "#" + classGuid;
    for (char& c : name)
        if (c == '\\')
            c = '#';
    return name;
}

// Full path of an interface's key: the device-class root, then the class GUID, then the mangled
// name.
std::string InterfaceBase(std::string_view classGuid, std::string_view instanceId) {
    return std::string(kDeviceClassesKey) + "\\" + std::string(classGuid) + "\\" +
           InterfaceKeyName(std::string(instanceId), std::string(classGuid));
}

// A missing value and a value of a non-text type both yield nothing, so callers treat them alike.
std::optional<std::string> TextValue(const RegKey& key, std::string_view name) {
    RegValue v;
    if (key.QueryValue(name, v) != ERROR_SUCCESS || !IsRegTextType(v.type))
        return std::nullopt;
    return FromUtf16LeBytes(v.data);
}

}  // namespace

ErrorCode EnumeratePresentInterfaces(std::string_view classGuid,
                                     std::vector<DeviceInterface>& out) {
    // Cleared first, so every error return leaves the list empty.
    out.clear();
    RegKey classKey;
    const ErrorCode err = RegOpenKey(Hive::LocalMachine,
                                     std::string(kDeviceClassesKey) + "\\" + std::string(classGuid),
                                     RegAccess::Read, classKey);
    if (err == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;  // no interface of this class at all
    if (err != ERROR_SUCCESS)
        return err;
    std::vector<std::string> names;
    if (const ErrorCode e = classKey.EnumSubkeys(names); e != ERROR_SUCCESS)
        return e;
    for (const auto& name : names) {
        RegKey iface;
        RegKey link;
        RegKey control;
        const std::string base =
            std::string(kDeviceClassesKey) + "\\" + std::string(classGuid) + "\\" + name;
        // An interface that lacks its own key, its "#" subkey or the Control key below that is
        // skipped rather than failing the whole list.
        if (RegOpenKey(Hive::LocalMachine, base, RegAccess::Read, iface) != ERROR_SUCCESS ||
            RegOpenKey(Hive::LocalMachine, base + "\\#", RegAccess::Read, link) != ERROR_SUCCESS ||
            RegOpenKey(Hive::LocalMachine, base + "\\#\\Control", RegAccess::Read, control) !=
                ERROR_SUCCESS)
            continue;
        RegValue linked;
        // Present means Linked is a 4-byte DWORD with a nonzero value; any other type or size
        // counts as absent.
        if (control.QueryValue("Linked", linked) != ERROR_SUCCESS || linked.type != REG_DWORD ||
            linked.data.size() != 4 || GetU32(linked.data.data()) == 0)
            continue;
        // The link path and the instance ID are read from their values, not decoded from the key
        // name.
        auto path = TextValue(link, "SymbolicLink");
        auto instance = TextValue(iface, "DeviceInstance");
        if (!path || !instance)
            continue;
        out.push_back({*path, *instance});
    }
    return ERROR_SUCCESS;
}

ErrorCode OpenInterfaceDriverKey(const DeviceInterface& device, RegKey& out) {
    RegKey instance;
    // Opens the instance key under the enumeration root, reads its Driver text and opens that path
    // under the driver class root; a missing Driver value is reported as ERROR_FILE_NOT_FOUND.
    if (const ErrorCode e =
            RegOpenKey(Hive::LocalMachine, std::string(kEnumKey) + "\\" + device.instanceId,
                       RegAccess::Read, instance);
        e != ERROR_SUCCESS)
        return e;
    const auto driver = TextValue(instance, "Driver");
    if (!driver)
        return ERROR_FILE_NOT_FOUND;
    return RegOpenKey(Hive::LocalMachine, std::string(kClassKey) + "\\" + *driver, RegAccess::Read,
                      out);
}

ErrorCode RegisterDevice(const DeviceRegistration& d, bool present) {
    const std::string ifaceBase = InterfaceBase(d.interfaceClassGuid, d.instanceId);
    // Every registration uses driver instance 0000 under its setup class, so two devices of one
    // setup class share one driver key.
    const std::string driverKey = d.setupClassGuid + "\\0000";
    // The instance and driver records come first and the interface's Linked flag last, so that
    // whoever sees the interface present also finds everything it points to.
    RegKey key;
    // Each later step runs only while e is still ERROR_SUCCESS, so the first failure is returned
    // and the records already written stay in place; key is reused, and each RegCreateKey replaces
    // the previous key.
    ErrorCode e = RegCreateKey(Hive::LocalMachine, std::string(kEnumKey) + "\\" + d.instanceId,
                               RegAccess::All, key);
    if (e == ERROR_SUCCESS)
        e = key.SetValue("DeviceDesc", REG_SZ, RegTextBytes(d.deviceDesc));
    if (e == ERROR_SUCCESS)
        e = key.SetValue("FriendlyName", REG_SZ, RegTextBytes(d.friendlyName));
    if (e == ERROR_SUCCESS)
        e = key.SetValue("ClassGUID", REG_SZ, RegTextBytes(d.setupClassGuid));
    if (e == ERROR_SUCCESS)
        e = key.SetValue("Driver", REG_SZ, RegTextBytes(driverKey));
    if (e == ERROR_SUCCESS)
        e = RegCreateKey(Hive::LocalMachine, std::string(kClassKey) + "\\" + driverKey,
                         RegAccess::All, key);
    if (e == ERROR_SUCCESS)
        e = key.SetValue("DriverVersion", REG_SZ, RegTextBytes(d.driverVersion));
    if (e == ERROR_SUCCESS)
        e = key.SetValue("DriverDesc", REG_SZ, RegTextBytes(d.deviceDesc));
    if (e == ERROR_SUCCESS)
        e = key.SetValue("ProviderName", REG_SZ, RegTextBytes(d.providerName));
    if (e == ERROR_SUCCESS)
        e = RegCreateKey(Hive::LocalMachine, ifaceBase, RegAccess::All, key);
    if (e == ERROR_SUCCESS)
        e = key.SetValue("DeviceInstance", REG_SZ, RegTextBytes(d.instanceId));
    if (e == ERROR_SUCCESS)
        e = RegCreateKey(Hive::LocalMachine, ifaceBase + "\\#", RegAccess::All, key);
    if (e == ERROR_SUCCESS)
        e = key.SetValue("SymbolicLink", REG_SZ, RegTextBytes(d.devicePath));
    if (e == ERROR_SUCCESS)
        e = RegCreateKey(Hive::LocalMachine, ifaceBase + "\\#\\Control", RegAccess::All, key);
    // With present false the whole record is still written, but Linked is 0, so enumeration skips
    // it.
    if (e == ERROR_SUCCESS)
        e = key.SetValue("Linked", REG_DWORD, RegDwordBytes(present ? 1 : 0));
    return e;
}

bool SweepStaleInterface(std::string_view classGuid, std::string_view instanceId) {
    std::vector<DeviceInterface> present;
    if (EnumeratePresentInterfaces(classGuid, present) != ERROR_SUCCESS)
        return false;
    bool swept = false;
    for (const auto& device : present) {
        if (device.instanceId != instanceId)
            continue;
        // A handle that opens is dropped again at once; the test only asks whether a driver still
        // accepts connections.
        if (DeviceHandle::Open(device.devicePath).valid())
            continue;  // its driver still runs
        const ErrorCode why = GetLastError();
        // Only a missing path, or a refused connection (which Open reports as
        // ERROR_FILE_NOT_FOUND), marks the interface stale; timeouts and other errors leave it
        // alone.
        if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND)
            continue;
        struct stat st {};
        // Only a socket is unlinked, so a regular file at that path is left alone.
        if (::lstat(device.devicePath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(device.devicePath.c_str());
        RegKey control;
        // The Control key is found from classGuid and instanceId, the same path RegisterDevice
        // writes; swept becomes true once at least one Linked value has been set to 0.
        if (RegOpenKey(Hive::LocalMachine, InterfaceBase(classGuid, instanceId) + "\\#\\Control",
                       RegAccess::All, control) == ERROR_SUCCESS &&
            control.SetValue("Linked", REG_DWORD, RegDwordBytes(0)) == ERROR_SUCCESS)
            swept = true;
    }
    return swept;
}

void DeviceHandle::Close() {
    // After Close, IoControl fails with ERROR_INVALID_HANDLE instead of a reason recorded by
    // Broken.
    fd_.reset();
    closedBy_ = ERROR_INVALID_HANDLE;
}

// Called on any transfer failure or bad reply; it returns false so that callers can return its
// result directly.
bool DeviceHandle::Broken(ErrorCode why) {
    // The connection cannot be trusted to stay in step any more.
    fd_.reset();
    closedBy_ = why;
    SetLastError(why);
    return false;
}

DeviceHandle DeviceHandle::Open(const std::string& devicePath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, so a path exactly as long as the field
    // is refused.
    if (devicePath.empty() || devicePath.size() >= sizeof(addr.sun_path)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return {};
    }
    std::memcpy(addr.sun_path, devicePath.c_str(), devicePath.size() + 1);
    // Non-blocking, so connect never blocks; later transfers wait against their own deadlines.
    DeviceHandle handle(UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
    if (!handle.valid()) {
        SetLastErrorFromErrno();
        return {};
    }
    // A local connect does not wait: it fails with EAGAIN while the driver's queue is full (a
    // driver that does not accept), so it is tried again until the time is up.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeviceOpenTimeoutMs);
    while (::connect(handle.fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) !=
           0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            // A socket nobody serves is a device that is not there.
            SetLastError(errno == ECONNREFUSED ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
            return {};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            SetLastError(ERROR_TIMEOUT);
            return {};
        }
        // The deadline is checked only after a failed try, so at least one connect is always
        // attempted; tries are 20 ms apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Success clears the last error, so a caller that reads it after getting a valid handle sees
    // no stale code.
    SetLastError(ERROR_SUCCESS);
    return handle;
}

bool DeviceHandle::IoControl(std::uint32_t code, std::span<const std::uint8_t> input,
                             std::uint32_t outCapacity, std::vector<std::uint8_t>& output) {
    output.clear();
    // A closed or broken handle reports why it closed: ERROR_INVALID_HANDLE after Close, or the
    // failure that Broken recorded.
    if (!fd_.valid()) {
        SetLastError(closedBy_);
        return false;
    }
    if (input.size() > kMaxIoInputBytes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Request frame: "DIOC", the code, the input length, the output capacity, then the input
    // bytes.
    std::vector<std::uint8_t> frame{'D', 'I', 'O', 'C'};
    PutU32(frame, code);
    PutU32(frame, static_cast<std::uint32_t>(input.size()));
    PutU32(frame, outCapacity);
    frame.insert(frame.end(), input.begin(), input.end());
    // One deadline covers sending the request and reading both parts of the reply.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeviceRequestTimeoutMs);
    const auto failed = [this](Transfer t) {
        return Broken(t == Transfer::TimedOut ? ERROR_TIMEOUT : ERROR_GEN_FAILURE);
    };
    // Reply head: "DIOR", then the success flag, the error code and the output length at offsets
    // 4, 8 and 12.
    std::uint8_t head[16];
    if (const Transfer t = TransferAll(fd_.get(), frame.data(), frame.size(), true, deadline);
        t != Transfer::Done)
        return failed(t);
    if (const Transfer t = TransferAll(fd_.get(), head, sizeof(head), false, deadline);
        t != Transfer::Done)
        return failed(t);
    const std::uint32_t success = GetU32(head + 4);
    const std::uint32_t error = GetU32(head + 8);
    const std::uint32_t length = GetU32(head + 12);
    // A wrong magic, or more output than was asked for, means the stream is out of step, so the
    // connection is dropped instead of read further. Example: with outCapacity 64, a reported
    // length of 100 breaks the handle.
    if (std::memcmp(head, "DIOR", 4) != 0 || length > outCapacity)
        return Broken(ERROR_GEN_FAILURE);
    output.resize(length);
    if (const Transfer t = TransferAll(fd_.get(), output.data(), length, false, deadline);
        t != Transfer::Done) {
        output.clear();
        return failed(t);
    }
    // The driver's error code becomes the last error even when success is nonzero.
    SetLastError(error);
    return success != 0;
}

}  // namespace platform
