#include "service/trust/update_ownership.h"

#include <utility>

#include "common/log.h"
#include "contract/service_contract.h"

namespace orvanta::trust {

CUpdateOwnership::~CUpdateOwnership() {
    if (owned_ && !mutex_.Release())
        Log("ReleaseMutex failed.");
    mutex_.Close();
}

bool CUpdateOwnership::GetUpdateOwnership() {
    if (owned_)
        return true;
    // The platform makes the global mutex root-owned and readable by all: the service (root) has
    // full access, other accounts no more than a look, so a client's open is refused.
    auto created = platform::NamedMutex::Create(kProcessingUpdateMutex);
    const platform::ErrorCode error = !created                    ? created.error()
                                      : created->alreadyExisted() ? platform::ERROR_ALREADY_EXISTS
                                                                  : platform::ERROR_SUCCESS;
    mutex_ = created ? std::move(*created) : platform::NamedMutex();
    // There is no handle number on this platform; the line shows whether the mutex is open.
    Log("hMutex = %d, dwError = %d\n", mutex_.valid() ? 1 : 0, static_cast<int>(error));
    const std::uint32_t wait = mutex_.Wait(0);
    if (wait == platform::WAIT_OBJECT_0) {
        owned_ = true;
        Log("GetOwnership Success (%d)", static_cast<int>(wait));
        return true;
    }
    Log("GetOwnership Fail (%d) - Another process is processing update.", static_cast<int>(wait));
    return false;
}

}  // namespace orvanta::trust
