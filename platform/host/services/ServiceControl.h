#pragma once
// The host's service control manager knows one service, "vmms". What it reports can be set
// for a whole run by KIVOTOS_HOST_VMMS:
//   running   (default) the service runs;
//   stopped   stopped until started, then start pending twice (checkpoints 1 and 2) and running;
//   disabled  stopped, and a start request fails with ERROR_SERVICE_DISABLED;
//   missing   the service is not installed (ERROR_SERVICE_DOES_NOT_EXIST);
//   failing   a start request is accepted, the start is pending once, then it is stopped again;
//   hanging   a start request is accepted and the start stays pending without progress.
// Tests script the states directly. The state belongs to the process; it is read from the
// environment on first use and by ResetServices.
#include <string_view>
#include <vector>

#include <minwindef.h>

namespace platform::host {

struct ServiceStatusStep {
    DWORD state = 0;  // SERVICE_STOPPED, SERVICE_START_PENDING, SERVICE_RUNNING, ...
    DWORD checkPoint = 0;
    DWORD waitHint = 0;
};

// The states the service reports from now on, one step per status query; the last step is
// reported again for every later query. A start request is accepted while the last state
// reported (before any query: the first step) is stopped, and does not change the script.
void ScriptServiceStates(std::string_view service, std::vector<ServiceStatusStep> steps);
// Back to the state the environment describes.
void ResetServices();

}  // namespace platform::host
