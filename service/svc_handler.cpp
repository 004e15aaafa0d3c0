#include "service/svc_handler.h"

#include "service/parent_thread.h"
#include "service/service_log.h"

namespace orvanta::svc {

bool CTKSvcHandler::Initialize() {
    if (!lock_.IsValid())
        return false;
    CCriticalSection lock(lock_);
    return TKSvcParentThread::GetInstance() != nullptr;
}

std::uint32_t CTKSvcHandler::OnStart() {
    SvcLog("CTKSvcHandler::OnStart()");
    CCriticalSection lock(lock_);
    return 0;
}

std::uint32_t CTKSvcHandler::OnStop() {
    SvcLog("CTKSvcHandler::OnStop()");
    CCriticalSection lock(lock_);
    return 0;
}

std::uint32_t CTKSvcHandler::OnPreshutdown() {
    SvcLog("CTKSvcHandler::OnPreshutdown()");
    CCriticalSection lock(lock_);
    return 0;
}

std::uint32_t CTKSvcHandler::OnLockOnly() {
    CCriticalSection lock(lock_);
    return 0;
}

std::uint32_t CTKSvcHandler::OnResumeAutomatic() {
    SvcLog("CServiceHandler::OnResumeAutomatic()");
    CCriticalSection lock(lock_);
    return 0;
}

std::uint32_t CTKSvcHandler::OnLogon(std::uint32_t sessionId) {
    SvcLog("CServiceHandler::OnLogon() id=%d", sessionId);
    CCriticalSection lock(lock_);
    if (TKSvcParentThread* coordinator = TKSvcParentThread::GetInstance())
        coordinator->NotifyLogOn(sessionId);
    return 0;
}

std::uint32_t CTKSvcHandler::OnLogoff(std::uint32_t sessionId) {
    SvcLog("CServiceHandler::OnLogoff() id=%d", sessionId);
    CCriticalSection lock(lock_);
    if (TKSvcParentThread* coordinator = TKSvcParentThread::GetInstance())
        coordinator->NotifyLogOff(sessionId);
    return 0;
}

std::uint32_t CTKSvcHandler::OnUpdateOrder() {
    SvcLog("CServiceHandler::OnUpdateOrder()");
    CCriticalSection lock(lock_);
    if (TKSvcParentThread* coordinator = TKSvcParentThread::GetInstance())
        coordinator->PutUpdate();
    return 0;
}

std::uint32_t CTKSvcHandler::OnNotifyRegUpdated() {
    SvcLog("CServiceHandler::OnNotifyRegUpdated()");
    CCriticalSection lock(lock_);
    if (TKSvcParentThread* coordinator = TKSvcParentThread::GetInstance())
        coordinator->PutRegUpdated();
    return 0;
}

void CTKSvcHandler::OnFinalize() {
    SvcLog("CTKSvcHandler::OnFinalize");
    CCriticalSection lock(lock_);
    if (TKSvcParentThread* coordinator = TKSvcParentThread::GetInstance())
        coordinator->Finalize();
}

}  // namespace orvanta::svc
