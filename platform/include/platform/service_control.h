#pragma once
// The controlling side of a service's control socket: asking a service for its state and sending
// it a control code, as a program does through the service control manager.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/last_error.h"

namespace platform {

// The state numbers of SERVICE_STATUS.
inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;
inline constexpr std::uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr std::uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr std::uint32_t SERVICE_PAUSED = 7;

inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;

// The status a service reports and a service control program shows.
struct SERVICE_STATUS {
    std::uint32_t dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t dwCurrentState = SERVICE_STOPPED;
    std::uint32_t dwControlsAccepted = 0;
    std::uint32_t dwWin32ExitCode = 0;
    std::uint32_t dwServiceSpecificExitCode = 0;
    std::uint32_t dwCheckPoint = 0;
    std::uint32_t dwWaitHint = 0;
};

// How long a service may take to accept a request and answer it.
inline constexpr std::chrono::milliseconds kServiceAnswerTimeout{5000};

// The service's current state. An installed service (its unit is in systemd's unit folders)
// without a control socket, or a socket nobody serves any more, is a stopped service.
// nullopt with the last error set: ERROR_SERVICE_DOES_NOT_EXIST (not installed and no socket),
// ERROR_INVALID_NAME, ERROR_ACCESS_DENIED, ERROR_SERVICE_REQUEST_TIMEOUT (no answer in time),
// ERROR_BROKEN_PIPE (hung up), ERROR_INVALID_DATA (an answer that is no state), the service's
// own error number, or ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
[[nodiscard]] std::optional<std::uint32_t> QueryServiceState(
    std::string_view serviceName, std::chrono::milliseconds timeout = kServiceAnswerTimeout);

// The service's status (the accepted controls are not known to the socket and stay 0): the state
// as QueryServiceState answers it; where systemd runs the
// machine, a stopped service's unit also tells a start or stop under way (the pending states) and
// how its program last ended (ERROR_SERVICE_SPECIFIC_ERROR with the exit status, or
// ERROR_PROCESS_ABORTED for a signal). nullopt with the last error set as for QueryServiceState.
[[nodiscard]] std::optional<SERVICE_STATUS> QueryServiceStatusInfo(
    std::string_view serviceName, std::chrono::milliseconds timeout = kServiceAnswerTimeout);

// Starts an installed service that is not running by asking systemd to start its unit. false
// with the last error set: ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DOES_NOT_EXIST,
// ERROR_INVALID_NAME, ERROR_ACCESS_DENIED (systemd refused this user), ERROR_SERVICE_DISABLED
// (the unit is masked), ERROR_CALL_NOT_IMPLEMENTED (systemd does not run this machine, or a
// test system root is set: the caller says how to start the program by hand), or
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
[[nodiscard]] bool StartService(std::string_view serviceName);

// Whether systemd runs this machine's services (and no test system root is set), so that a
// service is started with systemctl.
[[nodiscard]] bool ServicesRunUnderSystemd();

// The command line the service's unit starts (its ExecStart), for starting it by hand; nullopt
// when the service is not installed.
[[nodiscard]] std::optional<std::string> ServiceCommandLine(std::string_view serviceName);

// Sends a control code; true when the service's handler took it. false with the last error set
// as for QueryServiceState, ERROR_SERVICE_NOT_ACTIVE for a service that is not running, or the
// error number the service answered with (ERROR_ACCESS_DENIED for a control this user may not
// send).
[[nodiscard]] bool ControlService(std::string_view serviceName, std::uint32_t control,
                                  std::chrono::milliseconds timeout = kServiceAnswerTimeout);

// Sends a control with its event type and data (session changes: the session id) and answers
// the handler's result; nullopt with the last error set as for ControlService.
[[nodiscard]] std::optional<std::uint32_t> ControlServiceEx(
    std::string_view serviceName, std::uint32_t control, std::uint32_t eventType,
    std::uint32_t data, std::chrono::milliseconds timeout = kServiceAnswerTimeout);

}  // namespace platform
