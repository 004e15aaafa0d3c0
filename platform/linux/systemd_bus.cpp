/*
 * Opens a private connection to the system bus and makes blocking method calls to systemd's
 * well-known name, handing back replies as owning Variant pointers. CallSystemd is the single path
 * to the bus. UnitProperty wraps it in a Properties.Get call and unwraps the inner value, and
 * RemoteErrorName reads the GError that CallSystemd hands back.
 */
#include "platform/linux/systemd_bus.h"

namespace platform::detail {

BusConnection ConnectSystemBus() {
    // Resolves the system bus address first; null means there is no system bus, so an empty
    // connection is returned.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (address == nullptr)
        return BusConnection();
    // Authenticates as a client and performs the bus handshake, so the result is a new connection
    // rather than the shared singleton.
    BusConnection bus(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    g_free(address);
    return bus;
}

Variant CallSystemd(GDBusConnection* bus, const char* path, const char* interface,
                    const char* method, GVariant* parameters, const GVariantType* replyType,
                    GErrorPtr* error) {
    GError* raw = nullptr;
    // Waits at most 10000 ms; a floating parameters value is consumed by the call, and the reply
    // is null on any failure or reply-type mismatch.
    Variant reply(g_dbus_connection_call_sync(bus, kSystemd, path, interface, method, parameters,
                                              replyType, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                              &raw));
    // Owning the error here frees it when the caller passed no error pointer.
    GErrorPtr failure(raw);
    if (error != nullptr)
        *error = std::move(failure);
    return reply;
}

Variant UnitProperty(GDBusConnection* bus, const char* unitPath, const char* interface,
                     const char* name) {
    const Variant value =
        CallSystemd(bus, unitPath, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"));
    if (!value)
        return Variant();
    GVariant* inner = nullptr;
    // The "(v)" format hands out a new reference to the inner value, which the returned Variant
    // then owns.
    g_variant_get(value.get(), "(v)", &inner);
    return Variant(inner);
}

std::string RemoteErrorName(const GError* error) {
    // Local errors such as a timeout or a closed connection yield an empty name.
    if (error == nullptr || !g_dbus_error_is_remote_error(error))
        return {};
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string remote = name != nullptr ? name : "";
    g_free(name);
    return remote;
}

}  // namespace platform::detail
