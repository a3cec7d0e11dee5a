#pragma once
#include <winsvc.h>

// Makes sure the virtual machine management service "vmms" runs, starting it when it is
// stopped and waiting while it is pending. `status` (zero-filled by the caller) receives the
// last status read. False with the last error set when it does not come to run:
// ERROR_INVALID_PARAMETER without a record, the service manager's or the start request's
// error, ERROR_FUNCTION_FAILED when it stopped again after a start, ERROR_TIMEOUT when a
// pending state made no progress for longer than the service's wait hint.
bool EnsureVmmsRunning(SERVICE_STATUS_PROCESS* status);
