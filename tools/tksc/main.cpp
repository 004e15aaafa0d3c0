// tksc: the service's state and controls from the command line, in the manner of sc.exe.
//
//   tksc query <service>
//   tksc stop <service>
//   tksc control <service> <code>|pause|continue|interrogate [<event type> <session id>]
//
// Exit codes: 0 done; 1 usage; 2 no such service; 3 service not running; 4 access denied;
// 5 no answer in time; 6 the service refused the control (its result is printed); 7 other.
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

int Usage() {
    std::fputs(
        "usage: tksc query <service>\n"
        "       tksc stop <service>\n"
        "       tksc control <service> <code>|pause|continue|interrogate "
        "[<event type> <session id>]\n",
        stderr);
    return 1;
}

std::optional<std::uint32_t> Number(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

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
    const ErrorCode error = GetLastError();
    std::string text = ErrorMessageText(error);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::printf("[SC] %s FAILED %u:\n\n%s\n", what, error, text.c_str());
    switch (error) {
        case ERROR_SERVICE_DOES_NOT_EXIST:
        case ERROR_INVALID_NAME:
            return 2;
        case ERROR_SERVICE_NOT_ACTIVE:
        case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
            return 3;
        case ERROR_ACCESS_DENIED:
            return 4;
        case ERROR_SERVICE_REQUEST_TIMEOUT:
            return 5;
        default:
            return 7;
    }
}

void PrintState(std::string_view service, std::uint32_t state) {
    std::printf("\nSERVICE_NAME: %.*s\n        STATE              : %u  %s\n",
                static_cast<int>(service.size()), service.data(), state, StateName(state));
}

int Query(std::string_view service) {
    const auto state = QueryServiceState(service);
    if (!state)
        return Failed("QueryServiceStatus");
    PrintState(service, *state);
    return 0;
}

int Control(std::string_view service, std::uint32_t code, std::uint32_t eventType,
            std::uint32_t data) {
    const auto result = ControlServiceEx(service, code, eventType, data);
    if (!result)
        return Failed("ControlService");
    if (*result != 0) {
        SetLastError(*result);
        Failed("ControlService");
        return 6;
    }
    const auto state = QueryServiceState(service);
    PrintState(service, state.value_or(0));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    const std::string_view verb = argv[1];
    const std::string_view service = argv[2];
    if (verb == "query" && argc == 3)
        return Query(service);
    if (verb == "stop" && argc == 3)
        return Control(service, SERVICE_CONTROL_STOP, 0, 0);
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
