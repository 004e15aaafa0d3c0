#include "service/service_main.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "contract/service_contract.h"
#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/service.h"
#include "service/service_log.h"
#include "service/svc_handler.h"

namespace orvanta::svc {
namespace {

using namespace platform;

constexpr std::uint32_t kControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_POWEREVENT |
                                            SERVICE_ACCEPT_SESSIONCHANGE |
                                            SERVICE_ACCEPT_PRESHUTDOWN;

std::mutex g_statusLock;
SERVICE_STATUS g_status;
std::uint32_t g_statusHandle = 0;
std::unique_ptr<Event> g_hStopEvent;
std::unique_ptr<CTKSvcHandler> g_handler;
// The exit code of the process: non-zero when the service stopped on a failure.
std::uint32_t g_exitCode = 0;

// Sets the state (and exit codes) and reports it; false when the report failed.
bool ReportStatus(std::uint32_t state, std::uint32_t win32Exit = 0,
                  std::uint32_t specificExit = 0) {
    SERVICE_STATUS status;
    {
        std::lock_guard lock(g_statusLock);
        g_status.dwCurrentState = state;
        g_status.dwWin32ExitCode = win32Exit;
        g_status.dwServiceSpecificExitCode = specificExit;
        status = g_status;
    }
    if (SetServiceStatus(g_statusHandle, status))
        return true;
    SvcLog("SetServiceStatus failed.");
    return false;
}

// The diagnostic log is off in a release; what keeps the service from running still reaches the
// administrator, as one line on standard error that the service manager's journal keeps.
void TellAdministrator(const std::string& line) {
    std::fprintf(stderr, "TKSvc: %s\n", line.c_str());
    std::fflush(stderr);
}

std::string ErrorText(platform::ErrorCode error) {
    if (error == ERROR_SERVICE_ALREADY_RUNNING)
        return "another TKSvc is already running";
    const std::string text = platform::ErrorMessageText(error);
    return (text.empty() ? std::string("error") : text) + " (error " + std::to_string(error) + ")";
}

// Reports the status as it stands.
void ReportCurrentStatus() {
    SERVICE_STATUS status;
    {
        std::lock_guard lock(g_statusLock);
        status = g_status;
    }
    if (!SetServiceStatus(g_statusHandle, status))
        SvcLog("SetServiceStatus failed.");
}

bool ServiceInitialization() {
    SvcLog("ServiceInitialization");
    g_hStopEvent = std::make_unique<Event>(true);
    if (!g_hStopEvent->valid()) {
        SvcLog("CreateEvent for g_hStopEvent failed.");
        return false;
    }
    g_handler = std::make_unique<CTKSvcHandler>();
    if (!g_handler->Initialize())
        return false;
    SvcLog("ServiceInitialization End");
    return true;
}

void ServiceFinalization() {
    if (g_handler) {
        g_handler->OnFinalize();
        g_handler.reset();
    }
    g_hStopEvent.reset();
}

void StopSequence(std::uint32_t control) {
    if (control == SERVICE_CONTROL_STOP)
        g_handler->OnStop();
    else if (control == SERVICE_CONTROL_SHUTDOWN)
        g_handler->OnLockOnly();
    else
        g_handler->OnPreshutdown();
    ReportStatus(SERVICE_STOP_PENDING);
    if (control != SERVICE_CONTROL_STOP)
        SvcLog("Shutdown ...");
    if (g_hStopEvent->Set())
        SvcLog("Signal ServiceMain thread");
    else
        SvcLog("SetEvent failed.");
}

void SessionChangeLine(std::uint32_t eventType) {
    static constexpr const char* kLines[] = {
        nullptr,
        " --- WTS_CONSOLE_CONNECT 0x%02x",
        " --- WTS_CONSOLE_DISCONNECT 0x%02x",
        " --- WTS_REMOTE_CONNECT 0x%02x",
        " --- WTS_REMOTE_DISCONNECT 0x%02x",
        " --- WTS_SESSION_LOGON 0x%02x",
        " --- WTS_SESSION_LOGOFF 0x%02x",
        " --- WTS_SESSION_LOCK 0x%02x",
        " --- WTS_SESSION_UNLOCK 0x%02x",
        " --- WTS_SESSION_REMOTE_CONTROL 0x%02x",
    };
    const char* line = eventType >= 1 && eventType <= 9 ? kLines[eventType] : " --- unknown 0x%02x";
    ServiceLog().Print(line, eventType);
}

void ServiceMain() {
    SvcLog("ServiceMain Start");
    {
        std::lock_guard lock(g_statusLock);
        g_status = SERVICE_STATUS{};
        g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        g_status.dwCurrentState = SERVICE_START_PENDING;
        g_status.dwControlsAccepted = kControlsAccepted;
    }
    g_statusHandle = RegisterServiceCtrlHandlerEx(kServiceName, ServiceCtrlHandlerEx);
    if (g_statusHandle == 0) {
        SvcLog("RegisterServiceCtrlHandler failed.");
        return;
    }
    ReportStatus(SERVICE_START_PENDING);
    if (!ServiceInitialization()) {
        TellAdministrator("initialization failed: " + ErrorText(platform::GetLastError()) +
                          "; the service stops");
        // Stopped before the handler object is gone, so no control reaches a half-made service.
        ReportStatus(SERVICE_STOPPED, 1, 1);
        ServiceFinalization();
        g_exitCode = 1;
        return;
    }
    if (!ReportStatus(SERVICE_RUNNING)) {
        TellAdministrator("cannot report its state: " + ErrorText(platform::GetLastError()));
        ServiceFinalization();
        g_exitCode = 1;
        return;
    }
    if (g_handler->OnStart() == 0)
        WaitForSingleObject(*g_hStopEvent, INFINITE);
    ServiceFinalization();
    ReportStatus(SERVICE_STOPPED);
    SvcLog("ServiceMain end");
}

}  // namespace

std::uint32_t ServiceCtrlHandlerEx(std::uint32_t control, std::uint32_t eventType,
                                   std::uint32_t data) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
        case SERVICE_CONTROL_PRESHUTDOWN:
            SvcLog("SERVICE_CONTROL_SHUTDOWN/SERVICE_CONTROL_PRESHUTDOWN/SERVICE_CONTROL_STOP");
            SvcLog(control == SERVICE_CONTROL_STOP       ? "SERVICE_CONTROL_STOP"
                   : control == SERVICE_CONTROL_SHUTDOWN ? "SERVICE_CONTROL_SHUTDOWN"
                                                         : "SERVICE_CONTROL_PRESHUTDOWN");
            StopSequence(control);
            return 0;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE: {
            const bool pause = control == SERVICE_CONTROL_PAUSE;
            SvcLog(pause ? "SERVICE_CONTROL_PAUSE" : "SERVICE_CONTROL_CONTINUE");
            {
                std::lock_guard lock(g_statusLock);
                g_status.dwCurrentState = pause ? SERVICE_PAUSED : SERVICE_RUNNING;
            }
            g_handler->OnLockOnly();
            ReportCurrentStatus();
            return 0;
        }
        case SERVICE_CONTROL_POWEREVENT:
            SvcLog("SERVICE_CONTROL_POWEREVENT");
            if (eventType == PBT_APMRESUMEAUTOMATIC) {
                SvcLog("★PBT_APMRESUMEAUTOMATIC");
                return g_handler->OnResumeAutomatic();
            }
            SvcLog(" --- unknown 0x%08x", eventType);
            ReportCurrentStatus();
            return 0;
        case SERVICE_CONTROL_SESSIONCHANGE:
            if (eventType == WTS_SESSION_LOGON || eventType == WTS_SESSION_LOGOFF)
                SvcLog("SERVICE_CONTROL_SESSIONCHANGE");
            SessionChangeLine(eventType);
            if (eventType == WTS_SESSION_LOGON)
                return g_handler->OnLogon(data);
            if (eventType == WTS_SESSION_LOGOFF)
                return g_handler->OnLogoff(data);
            ReportCurrentStatus();
            return 0;
        case TAVRIN_SERVICE_CONTROL_UPDATE:
            SvcLog("TAVRIN_SERVICE_CONTROL_UPDATE");
            return g_handler->OnUpdateOrder();
        case TAVRIN_SERVICE_CONTROL_NOTIFY_REG_UPDATED:
            SvcLog("TAVRIN_SERVICE_CONTROL_NOTIFY_REG_UPDATED");
            return g_handler->OnNotifyRegUpdated();
        default:
            SvcLog("Unrecognized service control %ld", static_cast<long>(control));
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

int TKSvcMain() {
    ServiceLog().Open();
    SvcLog("--------------------------------");
    SvcLog("TKSvc.exe start.");
    if (!StartServiceCtrlDispatcher(kServiceName, ServiceMain)) {
        const platform::ErrorCode error = platform::GetLastError();
        SvcLog("StartServiceCtrlDispatcher failed.");
        if (error == platform::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            // Started by hand: as on its home platform, not a failure of the service.
            TellAdministrator(
                "not started by the service manager (ORVANTA_SERVICE=1 runs it by hand)");
        } else {
            TellAdministrator("cannot start: " + ErrorText(error) + " (control socket " +
                              platform::ServiceControlSocket(std::string(kServiceName)).string() +
                              ")");
            g_exitCode = 1;
        }
    }
    SvcLog("TKSvc.exe end.");
    SvcLog("--------------------------------");
    return static_cast<int>(g_exitCode);
}

}  // namespace orvanta::svc
