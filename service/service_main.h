#pragma once
// The service program: the service main function with its status reports, and the control
// handler that turns controls into operations of the handler object.
#include "service/parent_thread.h"

namespace orvanta::svc {

// Runs the service with its coordinator; the process's exit code.
int TKSvcMain(TKSvcParentThread& coordinator);

}  // namespace orvanta::svc
