/*
 * Runs the service under the service manager. TKSvcMain opens the log and hands ServiceMain to the
 * dispatcher. ServiceMain registers the control handler, reports its start, builds the stop event
 * and the handler object, then waits until a stop control sets that event. The status block is
 * shared by ServiceMain's thread and the control handler's thread, so every change and report
 * copies it under statusLock_. Each control becomes one CTKSvcHandler operation, and failures that
 * keep the service from running reach standard error and exit code 1.
 */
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

// The diagnostic log is off in a release; what keeps the service from running still reaches the
// administrator, as one line on standard error that the service manager's journal keeps.
void TellAdministrator(const std::string& line) {
    std::fprintf(stderr, "TKSvc: %s\n", line.c_str());
    std::fflush(stderr);
}

// The already-running code gets its own sentence; any other code gives its system text plus the
// number, so code 5 with no text gives "error (error 5)".
std::string ErrorText(platform::ErrorCode error) {
    if (error == ERROR_SERVICE_ALREADY_RUNNING)
        return "another TKSvc is already running";
    const std::string text = platform::ErrorMessageText(error);
    return (text.empty() ? std::string("error") : text) + " (error " + std::to_string(error) + ")";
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
    // Event types 1 through 9 pick their line from the table, whose slot 0 is never used; any
    // other type, such as 12, prints the unknown line with its value.
    const char* line = eventType >= 1 && eventType <= 9 ? kLines[eventType] : " --- unknown 0x%02x";
    ServiceLog().Print(line, eventType);
}

// The service's own state, one per process: made by the program's entry, shared by the service
// main function on its thread and the control handler on the dispatcher's.
class TKSvcService {
  public:
    explicit TKSvcService(TKSvcParentThread& coordinator) : coordinator_(coordinator) {}

    // Sets the state (and exit codes) and reports it; false when the report failed.
    bool ReportStatus(std::uint32_t state, std::uint32_t win32Exit = 0,
                      std::uint32_t specificExit = 0) {
        // The status is changed and copied under the lock, then reported from the copy outside it,
        // so a slow report never holds up the other thread.
        SERVICE_STATUS status;
        {
            std::lock_guard lock(statusLock_);
            status_.dwCurrentState = state;
            status_.dwWin32ExitCode = win32Exit;
            status_.dwServiceSpecificExitCode = specificExit;
            status = status_;
        }
        if (SetServiceStatus(statusHandle_, status))
            return true;
        SvcLog("SetServiceStatus failed.");
        return false;
    }

    // Reports the status as it stands.
    void ReportCurrentStatus() {
        SERVICE_STATUS status;
        {
            std::lock_guard lock(statusLock_);
            status = status_;
        }
        if (!SetServiceStatus(statusHandle_, status))
            SvcLog("SetServiceStatus failed.");
    }

    // False when the stop event or the handler fails; whatever was already made is left for
    // ServiceFinalization to release.
    bool ServiceInitialization() {
        SvcLog("ServiceInitialization");
        g_hStopEvent = std::make_unique<Event>(true);
        if (!g_hStopEvent->valid()) {
            SvcLog("CreateEvent for g_hStopEvent failed.");
            return false;
        }
        handler_ = std::make_unique<CTKSvcHandler>(coordinator_);
        if (!handler_->Initialize())
            return false;
        SvcLog("ServiceInitialization End");
        return true;
    }

    // Finalizes and drops the handler before the stop event, and skips parts never made, so it
    // serves both the failed start and the normal end.
    void ServiceFinalization() {
        if (handler_) {
            handler_->OnFinalize();
            handler_.reset();
        }
        g_hStopEvent.reset();
    }

    // Runs on the control handler's thread and needs the handler and stop event made by
    // ServiceInitialization. It tells the handler which kind of stop this is, reports
    // stop-pending, then sets the event ServiceMain waits on, which leaves the finalizing and the
    // stopped report to ServiceMain.
    void StopSequence(std::uint32_t control) {
        if (control == SERVICE_CONTROL_STOP)
            handler_->OnStop();
        else if (control == SERVICE_CONTROL_SHUTDOWN)
            handler_->OnLockOnly();
        else
            handler_->OnPreshutdown();
        ReportStatus(SERVICE_STOP_PENDING);
        if (control != SERVICE_CONTROL_STOP)
            SvcLog("Shutdown ...");
        if (g_hStopEvent->Set())
            SvcLog("Signal ServiceMain thread");
        else
            SvcLog("SetEvent failed.");
    }

    void ServiceMain() {
        SvcLog("ServiceMain Start");
        {
            std::lock_guard lock(statusLock_);
            status_ = SERVICE_STATUS{};
            status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
            status_.dwCurrentState = SERVICE_START_PENDING;
            status_.dwControlsAccepted = kControlsAccepted;
        }
        // The handler lambda refers to this object, so the object has to stay alive as long as
        // controls may arrive.
        statusHandle_ = RegisterServiceCtrlHandlerEx(
            kServiceName,
            [this](std::uint32_t control, std::uint32_t eventType, std::uint32_t data) {
                return ServiceCtrlHandlerEx(control, eventType, data);
            });
        if (statusHandle_ == 0) {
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
            // TKSvcMain turns this into the process's exit code 1.
            exitCode_ = 1;
            return;
        }
        if (!ReportStatus(SERVICE_RUNNING)) {
            TellAdministrator("cannot report its state: " + ErrorText(platform::GetLastError()));
            ServiceFinalization();
            exitCode_ = 1;
            return;
        }
        // OnStart as written returns 0, so ServiceMain blocks here until StopSequence sets the
        // event; a non-zero result would go straight to finalizing.
        if (handler_->OnStart() == 0)
            WaitForSingleObject(*g_hStopEvent, INFINITE);
        // The coordinator is finalized while the service still reports stop-pending, and only then
        // is the stopped state reported.
        ServiceFinalization();
        ReportStatus(SERVICE_STOPPED);
        SvcLog("ServiceMain end");
    }

    // Runs on the dispatcher's thread; its return value answers the control, 0 when handled and
    // ERROR_CALL_NOT_IMPLEMENTED for any control not listed.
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
                // Only the recorded state changes and is re-reported; the handler's part takes its
                // lock and nothing more.
                const bool pause = control == SERVICE_CONTROL_PAUSE;
                SvcLog(pause ? "SERVICE_CONTROL_PAUSE" : "SERVICE_CONTROL_CONTINUE");
                {
                    std::lock_guard lock(statusLock_);
                    status_.dwCurrentState = pause ? SERVICE_PAUSED : SERVICE_RUNNING;
                }
                handler_->OnLockOnly();
                ReportCurrentStatus();
                return 0;
            }
            case SERVICE_CONTROL_POWEREVENT:
                SvcLog("SERVICE_CONTROL_POWEREVENT");
                // Only automatic resume reaches the handler, and its result answers the control;
                // any other power event is logged and the current status is re-reported.
                if (eventType == PBT_APMRESUMEAUTOMATIC) {
                    SvcLog("★PBT_APMRESUMEAUTOMATIC");
                    return handler_->OnResumeAutomatic();
                }
                SvcLog(" --- unknown 0x%08x", eventType);
                ReportCurrentStatus();
                return 0;
            case SERVICE_CONTROL_SESSIONCHANGE:
                // Logon and logoff pass the session id carried in data to the coordinator through
                // the handler; other session changes are only logged and re-reported.
                if (eventType == WTS_SESSION_LOGON || eventType == WTS_SESSION_LOGOFF)
                    SvcLog("SERVICE_CONTROL_SESSIONCHANGE");
                SessionChangeLine(eventType);
                if (eventType == WTS_SESSION_LOGON)
                    return handler_->OnLogon(data);
                if (eventType == WTS_SESSION_LOGOFF)
                    return handler_->OnLogoff(data);
                ReportCurrentStatus();
                return 0;
            case TAVRIN_SERVICE_CONTROL_UPDATE:
                SvcLog("TAVRIN_SERVICE_CONTROL_UPDATE");
                return handler_->OnUpdateOrder();
            case TAVRIN_SERVICE_CONTROL_NOTIFY_REG_UPDATED:
                SvcLog("TAVRIN_SERVICE_CONTROL_NOTIFY_REG_UPDATED");
                return handler_->OnNotifyRegUpdated();
            default:
                SvcLog("Unrecognized service control %ld", static_cast<long>(control));
                return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }

    // The exit code of the process: non-zero when the service stopped on a failure.
    std::uint32_t exitCode() const { return exitCode_; }

  private:
    TKSvcParentThread& coordinator_;
    std::mutex statusLock_;
    SERVICE_STATUS status_;
    std::uint32_t statusHandle_ = 0;
    // Made by ServiceInitialization, set by StopSequence, waited on by ServiceMain, released by
    // ServiceFinalization.
    std::unique_ptr<Event> g_hStopEvent;
    std::unique_ptr<CTKSvcHandler> handler_;
    // Set to 1 only on ServiceMain's two early failure paths.
    std::uint32_t exitCode_ = 0;
};

}  // namespace

// The service lives on this frame and the dispatcher's lambda holds it by reference, so it must
// not be used after this call returns.
int TKSvcMain(TKSvcParentThread& coordinator) {
    TKSvcService service(coordinator);
    bool failed = false;
    ServiceLog().Open();
    SvcLog("--------------------------------");
    SvcLog("TKSvc.exe start.");
    if (!StartServiceCtrlDispatcher(kServiceName, [&service] { service.ServiceMain(); })) {
        // Read at once, before any later call can change it.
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
            failed = true;
        }
    }
    SvcLog("TKSvc.exe end.");
    SvcLog("--------------------------------");
    // Exit code 1 when the dispatcher failed for a reason other than a manual start, or when
    // ServiceMain recorded a failure; a manual start gives 0.
    return failed || service.exitCode() != 0 ? 1 : 0;
}

}  // namespace orvanta::svc
