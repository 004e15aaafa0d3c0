#pragma once
// The serving side of a service: the dispatcher that runs the service main function and hands
// controls to the registered handler, and the status the service reports. Controls come from the
// control socket (<sysroot>/run/orvanta/<name>.control, checked against the peer's user),
// SIGTERM (STOP), the session table (logons and logoffs of users' sessions) and logind's resume
// from sleep when a system bus is there. Under systemd (NOTIFY_SOCKET) the status is also told
// to systemd; ORVANTA_SERVICE=1 runs a service without it (tests and the demo).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/service_control.h"

namespace platform {

inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = 0x1;
inline constexpr std::uint32_t SERVICE_ACCEPT_POWEREVENT = 0x40;
inline constexpr std::uint32_t SERVICE_ACCEPT_SESSIONCHANGE = 0x80;
inline constexpr std::uint32_t SERVICE_ACCEPT_PRESHUTDOWN = 0x100;

inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr std::uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr std::uint32_t SERVICE_CONTROL_POWEREVENT = 13;
inline constexpr std::uint32_t SERVICE_CONTROL_SESSIONCHANGE = 14;
inline constexpr std::uint32_t SERVICE_CONTROL_PRESHUTDOWN = 15;

inline constexpr std::uint32_t PBT_APMRESUMEAUTOMATIC = 18;

inline constexpr std::uint32_t WTS_REMOTE_CONNECT = 3;
inline constexpr std::uint32_t WTS_REMOTE_DISCONNECT = 4;
inline constexpr std::uint32_t WTS_SESSION_LOGON = 5;
inline constexpr std::uint32_t WTS_SESSION_LOGOFF = 6;
inline constexpr std::uint32_t WTS_SESSION_LOCK = 7;
inline constexpr std::uint32_t WTS_SESSION_UNLOCK = 8;
inline constexpr std::uint32_t WTS_SESSION_REMOTE_CONTROL = 9;

// The extended control handler: the control, its event type and, for session changes, the
// session id. Runs on the dispatcher's thread; answers NO_ERROR (0) or a Windows error number.
using HandlerEx =
    std::function<std::uint32_t(std::uint32_t control, std::uint32_t eventType, std::uint32_t)>;
using ServiceMainFunction = std::function<void()>;

// Runs the service: the main function on a thread of its own, the controls on the calling thread,
// until the main function has returned after reporting STOPPED. False with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the program was not started as a service, or the
// error of the control socket that could not be made.
[[nodiscard]] bool StartServiceCtrlDispatcher(std::string_view serviceName,
                                              const ServiceMainFunction& main);

// Registers the handler of the running service; 0 on failure, else the status handle.
std::uint32_t RegisterServiceCtrlHandlerEx(std::string_view serviceName, HandlerEx handler);

// Reports the status; false with the last error set when the handle is not the service's.
[[nodiscard]] bool SetServiceStatus(std::uint32_t statusHandle, const SERVICE_STATUS& status);

// A line of what the service is doing, for administrators (systemctl status); nothing more.
void ReportServiceActivity(std::string_view text);
// Tells the service manager that a daemon (not a service of the dispatcher) serves now, with its
// status line; nothing when no service manager started it.
void ReportDaemonReady(std::string_view status);

// Who may send a control: user-defined controls (128-255) and INTERROGATE any local user, every
// other control root only.
[[nodiscard]] bool MayControl(std::uint32_t peerUid, std::uint32_t control);

}  // namespace platform
