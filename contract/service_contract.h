#pragma once
// What the client, the service and the service's helpers agree on: the service's name and its
// user-defined controls, the named mutexes, and the registry value through which the client hands
// the service an update.
#include <cstdint>

namespace orvanta {

// The service that starts and replaces the client.
inline constexpr char kServiceName[] = "TKSvc";
// Controls any local user may send: the client's update order, and the news that the settings
// changed (the service passes it on to the client in the console session).
inline constexpr std::uint32_t TAVRIN_SERVICE_CONTROL_UPDATE = 129;
inline constexpr std::uint32_t TAVRIN_SERVICE_CONTROL_NOTIFY_REG_UPDATED = 130;

// The update observer's options, each its whole argument text: ask the session's clients to quit
// and wait for them, or tell them the settings changed.
inline constexpr char kObserverQuitOption[] = "-quit-tavrin";
inline constexpr char kObserverRegUpdatedOption[] = "-inform-reg-updated";

// One client per session.
inline constexpr char kMainModuleMutex[] = "OrvantaTavrinMainModuleMutex";
// Held by the service while it replaces the client; clients only probe it.
inline constexpr char kProcessingUpdateMutex[] = "Global\\Orvanta_Tavrin_ProcessingUpdate_Mutex";

// The product key under HKLM (and HKCU), and the machine value that carries the update module's
// URL from the client, through the driver, to the service.
inline constexpr char kProductKey[] = "Software\\Orvanta\\Tavrin";
inline constexpr char kUpdateModuleUrl[] = "UpdateModuleUrl";

}  // namespace orvanta
