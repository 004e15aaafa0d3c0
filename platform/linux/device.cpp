#include "platform/device.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/device_records.h"
#include "platform/linux/socket_io.h"
#include "platform/text.h"

namespace platform {
namespace {

using detail::GetU32;
using detail::PutU32;
using detail::RecvAll;
using detail::SendAll;

constexpr const char* kEnumKey = kDeviceEnumKey;
constexpr const char* kClassKey = kDriverClassKey;

// "ROOT\X\0000" becomes "##?#ROOT#X#0000#{guid}", the name Windows gives the interface key.
std::string InterfaceKeyName(const std::string& instanceId, const std::string& classGuid) {
    std::string name = "##?#" + instanceId + "#" + classGuid;
    for (char& c : name)
        if (c == '\\')
            c = '#';
    return name;
}

std::optional<std::string> TextValue(const RegKey& key, std::string_view name) {
    RegValue v;
    if (key.QueryValue(name, v) != ERROR_SUCCESS || !IsRegTextType(v.type))
        return std::nullopt;
    return FromUtf16LeBytes(v.data);
}

}  // namespace

ErrorCode EnumeratePresentInterfaces(std::string_view classGuid,
                                     std::vector<DeviceInterface>& out) {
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
        if (RegOpenKey(Hive::LocalMachine, base, RegAccess::Read, iface) != ERROR_SUCCESS ||
            RegOpenKey(Hive::LocalMachine, base + "\\#", RegAccess::Read, link) != ERROR_SUCCESS ||
            RegOpenKey(Hive::LocalMachine, base + "\\#\\Control", RegAccess::Read, control) !=
                ERROR_SUCCESS)
            continue;
        RegValue linked;
        if (control.QueryValue("Linked", linked) != ERROR_SUCCESS || linked.type != REG_DWORD ||
            linked.data.size() != 4 || GetU32(linked.data.data()) == 0)
            continue;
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
    const std::string ifaceBase = std::string(kDeviceClassesKey) + "\\" + d.interfaceClassGuid +
                                  "\\" + InterfaceKeyName(d.instanceId, d.interfaceClassGuid);
    const std::string driverKey = d.setupClassGuid + "\\0000";
    // The instance and driver records come first and the interface's Linked flag last, so that
    // whoever sees the interface present also finds everything it points to.
    RegKey key;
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
    if (e == ERROR_SUCCESS)
        e = key.SetValue("Linked", REG_DWORD, RegDwordBytes(present ? 1 : 0));
    return e;
}

DeviceHandle::~DeviceHandle() {
    Close();
}

DeviceHandle::DeviceHandle(DeviceHandle&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

DeviceHandle& DeviceHandle::operator=(DeviceHandle&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void DeviceHandle::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

DeviceHandle DeviceHandle::Open(const std::string& devicePath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (devicePath.empty() || devicePath.size() >= sizeof(addr.sun_path)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return {};
    }
    std::memcpy(addr.sun_path, devicePath.c_str(), devicePath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return {};
    }
    DeviceHandle handle(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        // A socket nobody serves is a device that is not there.
        SetLastError(errno == ECONNREFUSED ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
        return {};
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
}

bool DeviceHandle::IoControl(std::uint32_t code, std::span<const std::uint8_t> input,
                             std::uint32_t outCapacity, std::vector<std::uint8_t>& output) {
    output.clear();
    if (fd_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (input.size() > kMaxIoInputBytes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::vector<std::uint8_t> frame{'D', 'I', 'O', 'C'};
    PutU32(frame, code);
    PutU32(frame, static_cast<std::uint32_t>(input.size()));
    PutU32(frame, outCapacity);
    frame.insert(frame.end(), input.begin(), input.end());
    std::uint8_t head[16];
    if (!SendAll(fd_, frame.data(), frame.size()) || !RecvAll(fd_, head, sizeof(head)) ||
        std::memcmp(head, "DIOR", 4) != 0) {
        // The connection cannot be trusted to stay in step any more.
        Close();
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    const std::uint32_t success = GetU32(head + 4);
    const std::uint32_t error = GetU32(head + 8);
    const std::uint32_t length = GetU32(head + 12);
    if (length > outCapacity) {
        Close();
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    output.resize(length);
    if (length > 0 && !RecvAll(fd_, output.data(), length)) {
        output.clear();
        Close();
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    SetLastError(error);
    return success != 0;
}

}  // namespace platform
