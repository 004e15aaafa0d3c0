// tksc: the service's state and controls from the command line, in the manner of sc.exe.
//
//   tksc query <service>
//   tksc start <service>
//   tksc stop|pause|continue|interrogate <service>
//   tksc control <service> <code>|pause|continue|interrogate [<event type> <session id>]
//
// Exit codes: 0 done; 1 usage; 2 no such service; 3 service not running (or, for start, already
// running or cannot be started here); 4 access denied; 5 no answer in time; 6 the service
// refused the control (its result is printed); 7 other.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/last_error.h"
#include "platform/service.h"
#include "platform/service_control.h"

namespace {

using namespace platform;

// Maps a status state to the word sc.exe prints beside its number; any value outside the seven
// known states prints as UNKNOWN.
const char* StateName(std::uint32_t state) {
    switch (state) {
        case SERVICE_STOPPED:
            return "STOPPED";
        case SERVICE_START_PENDING:
            return "START_PENDING";
        case SERVICE_STOP_PENDING:
            return "STOP_PENDING";
        case SERVICE_RUNNING:
            return "RUNNING";
        case SERVICE_CONTINUE_PENDING:
            return "CONTINUE_PENDING";
        case SERVICE_PAUSE_PENDING:
            return "PAUSE_PENDING";
        case SERVICE_PAUSED:
            return "PAUSED";
        default:
            return "UNKNOWN";
    }
}

constexpr char kUsage[] =
    "usage: tksc query <service>\n"
    "       tksc start <service>\n"
    "       tksc stop|pause|continue|interrogate <service>\n"
    "       tksc control <service> <code>|pause|continue|interrogate "
    "[<event type> <session id>]\n";

constexpr char kHelp[] =
    "\n"
    "query     the service's status, as sc.exe shows it.\n"
    "start     asks systemd to start the service's unit; without systemd, says how to start\n"
    "          its program by hand.\n"
    "stop, pause, continue, interrogate\n"
    "          sends that control to the running service.\n"
    "control   sends a control code (1-255; 129 and 130 are TKSvc's own); session events\n"
    "          carry an event type and a session id.\n"
    "\n"
    "Exit codes: 0 done; 1 usage; 2 no such service; 3 service not running (start: already\n"
    "running, or cannot be started here); 4 access denied; 5 no answer in time; 6 the\n"
    "service refused the control; 7 any other failure.\n";

// Exit code 1 marks a usage error, as the help text lists.
int Usage() {
    std::fputs(kUsage, stderr);
    return 1;
}

int Help() {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
}

// Decimal only, and the whole text must be digits: "12" gives 12, while "", "12x", "-1", "+1" and
// anything above the 32-bit range give nullopt.
std::optional<std::uint32_t> Number(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The three names are matched before numbers and bypass the range check; a number must be 1 to
// 255, so "0" and "256" are refused.
std::optional<std::uint32_t> ControlCode(std::string_view text) {
    if (text == "pause")
        return SERVICE_CONTROL_PAUSE;
    if (text == "continue")
        return SERVICE_CONTROL_CONTINUE;
    if (text == "interrogate")
        return SERVICE_CONTROL_INTERROGATE;
    const auto code = Number(text);
    if (!code || *code == 0 || *code > 255)
        return std::nullopt;
    return code;
}

// "[SC] <what> FAILED <n>:" and the error's text; the exit code for the error.
int Failed(const char* what) {
    // The error is read once, so the printed number, its text and the exit code below all describe
    // the same value.
    const ErrorCode error = GetLastError();
    std::printf("[SC] %s FAILED %u:\n\n%s\n", what, error, ErrorText(error).c_str());
    switch (error) {
        case ERROR_SERVICE_DOES_NOT_EXIST:
        case ERROR_INVALID_NAME:
            return 2;
        case ERROR_SERVICE_NOT_ACTIVE:
        case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
        case ERROR_SERVICE_ALREADY_RUNNING:
        case ERROR_SERVICE_DISABLED:
        // Listed with the not-running errors because, for start, it is the error seen when systemd
        // does not run the system.
        case ERROR_CALL_NOT_IMPLEMENTED:
            return 3;
        case ERROR_ACCESS_DENIED:
            return 4;
        case ERROR_SERVICE_REQUEST_TIMEOUT:
            return 5;
        default:
            return 7;
    }
}

// Follows the layout of sc.exe query; TYPE is printed in hex and only an own-process service gets
// a name beside it.
void PrintStatus(std::string_view service, const SERVICE_STATUS& s) {
    std::printf("\nSERVICE_NAME: %.*s\n", static_cast<int>(service.size()), service.data());
    std::printf("        TYPE               : %x  %s\n", s.dwServiceType,
                s.dwServiceType == SERVICE_WIN32_OWN_PROCESS ? "WIN32_OWN_PROCESS" : "UNKNOWN");
    std::printf("        STATE              : %u  %s\n", s.dwCurrentState,
                StateName(s.dwCurrentState));
    std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", s.dwWin32ExitCode, s.dwWin32ExitCode);
    std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", s.dwServiceSpecificExitCode,
                s.dwServiceSpecificExitCode);
    std::printf("        CHECKPOINT         : 0x%x\n", s.dwCheckPoint);
    std::printf("        WAIT_HINT          : 0x%x\n", s.dwWaitHint);
}

// The status after a control or start; a service that cannot be asked any more shows as stopped.
int ShowStatusAfter(std::string_view service) {
    // Always exit 0: the start or control already succeeded, so a status query that fails
    // afterwards prints a zero-filled status instead of failing.
    PrintStatus(service, QueryServiceStatusInfo(service).value_or(SERVICE_STATUS{}));
    return 0;
}

int Query(std::string_view service) {
    const auto status = QueryServiceStatusInfo(service);
    if (!status)
        return Failed("QueryServiceStatus");
    PrintStatus(service, *status);
    return 0;
}

int Start(std::string_view service) {
    if (StartService(service))
        return ShowStatusAfter(service);
    // Taken before Failed prints, so the hint below is chosen on the same error that decides the
    // exit code.
    const bool noSystemd = GetLastError() == ERROR_CALL_NOT_IMPLEMENTED;
    const int code = Failed("StartService");
    if (noSystemd) {
        // No command line, or an empty one, falls back to a placeholder in the hint.
        const auto command = ServiceCommandLine(service).value_or("");
        std::printf(
            "\nsystemd does not run this system, so nothing can start the service for you.\n"
            "Start its program yourself, as root: ORVANTA_SERVICE=1 %s\n",
            command.empty() ? "<the service's program>" : command.c_str());
    }
    return code;
}

int Control(std::string_view service, std::uint32_t code, std::uint32_t eventType,
            std::uint32_t data) {
    // Two kinds of failure: nullopt means the control could not be delivered and the reason is in
    // the last error; a non-zero result is the service's own answer.
    const auto result = ControlServiceEx(service, code, eventType, data);
    if (!result)
        return Failed("ControlService");
    if (*result != 0) {
        // The service's result is put into the last error so Failed prints it with its text; the
        // exit code Failed picks for it is dropped in favour of 6.
        SetLastError(*result);
        Failed("ControlService");
        return 6;
    }
    return ShowStatusAfter(service);
}

}  // namespace

int main(int argc, char** argv) {
    // A help flag anywhere in the arguments wins over everything else, even an otherwise malformed
    // command.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "/?" || arg == "-?" || arg == "-h" || arg == "--help")
            return Help();
    }
    if (argc < 3)
        return Usage();
    const std::string_view verb = argv[1];
    const std::string_view service = argv[2];
    if (verb == "query" && argc == 3)
        return Query(service);
    if (verb == "start" && argc == 3)
        return Start(service);
    if (verb == "stop" && argc == 3)
        return Control(service, SERVICE_CONTROL_STOP, 0, 0);
    // These three names are always accepted by ControlCode, so the dereference cannot see an empty
    // result.
    if ((verb == "pause" || verb == "continue" || verb == "interrogate") && argc == 3)
        return Control(service, *ControlCode(verb), 0, 0);
    // control takes a code alone (four arguments, event type and session id both 0) or a code with
    // both: "tksc control svc 130" sends 130 with 0 and 0, while "tksc control svc 0" or a
    // non-numeric session id gives usage.
    if (verb == "control" && (argc == 4 || argc == 6)) {
        const auto code = ControlCode(argv[3]);
        const auto eventType = argc == 6 ? Number(argv[4]) : std::optional<std::uint32_t>(0);
        const auto data = argc == 6 ? Number(argv[5]) : std::optional<std::uint32_t>(0);
        if (!code || !eventType || !data)
            return Usage();
        return Control(service, *code, *eventType, *data);
    }
    return Usage();
}
