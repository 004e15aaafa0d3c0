#pragma once
// Method calls on the host's systemd over the system bus, shared by the programs the service
// starts in sessions and by the service control of the tools.
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/gobject_ptr.h"

namespace platform::detail {

inline constexpr const char* kSystemd = "org.freedesktop.systemd1";
inline constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
inline constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

template <typename T, void (*Free)(T*)>
struct GDeleter {
    void operator()(T* p) const { Free(p); }
};
using BusConnection = GObjectPtr<GDBusConnection>;
using Variant = std::unique_ptr<GVariant, GDeleter<GVariant, g_variant_unref>>;
using GErrorPtr = std::unique_ptr<GError, GDeleter<GError, g_error_free>>;

// A connection of the caller's own to the system bus (not the process's shared one); null when
// there is no system bus.
BusConnection ConnectSystemBus();

// One method call on systemd; the reply, or null with the error in *error when one is asked for.
Variant CallSystemd(GDBusConnection* bus, const char* path, const char* interface,
                    const char* method, GVariant* parameters, const GVariantType* replyType,
                    GErrorPtr* error = nullptr);

// A property of a unit object (path from GetUnit or LoadUnit); null when it cannot be read.
Variant UnitProperty(GDBusConnection* bus, const char* unitPath, const char* interface,
                     const char* name);

// The remote error's D-Bus name ("org.freedesktop.systemd1.NoSuchUnit"), empty for a local one.
std::string RemoteErrorName(const GError* error);

}  // namespace platform::detail
