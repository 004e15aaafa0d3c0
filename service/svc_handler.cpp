/*
 * Runs each service control as one operation under the handler's mutex, so calls from the
 * dispatcher's thread and from ServiceMain's thread never overlap. Logon, logoff, update and
 * settings notices go to the coordinator's instance when there is one and are dropped otherwise.
 * Start, stop, preshutdown, resume and the lock-only operation take the lock and return 0.
 */
#include "service/svc_handler.h"

#include "service/parent_thread.h"
#include "service/service_log.h"

namespace orvanta::svc {

// True only when the coordinator yields an instance; otherwise ServiceMain stops the service.
bool CTKSvcHandler::Initialize() {
    const std::lock_guard lock(lock_);
    return coordinator_.GetInstance() != nullptr;
}

// Returning 0 lets ServiceMain wait on its stop event.
std::uint32_t CTKSvcHandler::OnStart() {
    SvcLog("CTKSvcHandler::OnStart()");
    const std::lock_guard lock(lock_);
    return 0;
}

std::uint32_t CTKSvcHandler::OnStop() {
    SvcLog("CTKSvcHandler::OnStop()");
    const std::lock_guard lock(lock_);
    return 0;
}

std::uint32_t CTKSvcHandler::OnPreshutdown() {
    SvcLog("CTKSvcHandler::OnPreshutdown()");
    const std::lock_guard lock(lock_);
    return 0;
}

std::uint32_t CTKSvcHandler::OnLockOnly() {
    const std::lock_guard lock(lock_);
    return 0;
}

std::uint32_t CTKSvcHandler::OnResumeAutomatic() {
    SvcLog("CServiceHandler::OnResumeAutomatic()");
    const std::lock_guard lock(lock_);
    return 0;
}

std::uint32_t CTKSvcHandler::OnLogon(std::uint32_t sessionId) {
    SvcLog("CServiceHandler::OnLogon() id=%d", sessionId);
    const std::lock_guard lock(lock_);
    if (TKSvcParentThread* coordinator = coordinator_.GetInstance())
        coordinator->NotifyLogOn(sessionId);
    return 0;
}

std::uint32_t CTKSvcHandler::OnLogoff(std::uint32_t sessionId) {
    SvcLog("CServiceHandler::OnLogoff() id=%d", sessionId);
    const std::lock_guard lock(lock_);
    if (TKSvcParentThread* coordinator = coordinator_.GetInstance())
        coordinator->NotifyLogOff(sessionId);
    return 0;
}

std::uint32_t CTKSvcHandler::OnUpdateOrder() {
    SvcLog("CServiceHandler::OnUpdateOrder()");
    const std::lock_guard lock(lock_);
    if (TKSvcParentThread* coordinator = coordinator_.GetInstance())
        coordinator->PutUpdate();
    return 0;
}

std::uint32_t CTKSvcHandler::OnNotifyRegUpdated() {
    SvcLog("CServiceHandler::OnNotifyRegUpdated()");
    const std::lock_guard lock(lock_);
    if (TKSvcParentThread* coordinator = coordinator_.GetInstance())
        coordinator->PutRegUpdated();
    return 0;
}

// Called from ServiceFinalization just before the handler is dropped.
void CTKSvcHandler::OnFinalize() {
    SvcLog("CTKSvcHandler::OnFinalize");
    const std::lock_guard lock(lock_);
    if (TKSvcParentThread* coordinator = coordinator_.GetInstance())
        coordinator->Finalize();
}

}  // namespace orvanta::svc
