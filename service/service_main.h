#pragma once
// The service program: its entry, the service main function with its status reports, and the
// control handler that turns controls into operations of the handler object.
#include <cstdint>

namespace orvanta::svc {

// The program's entry; the process's exit code.
int TKSvcMain();

// The extended control handler (control, event type, session id or event data).
std::uint32_t ServiceCtrlHandlerEx(std::uint32_t control, std::uint32_t eventType,
                                   std::uint32_t data);

}  // namespace orvanta::svc
