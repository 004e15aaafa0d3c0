#include "service/sync_objects.h"

namespace orvanta::svc {

bool CWaitableTimer::Set(std::chrono::milliseconds firstDue, std::chrono::milliseconds period) {
    if (armed_)
        return true;
    armed_ = timer_.Set(firstDue, period);
    return armed_;
}

}  // namespace orvanta::svc
