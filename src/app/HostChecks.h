#pragma once
// Whether this host can run a virtual machine at all: the compute service answers and the
// virtual machine management service runs.
#include <winrt/base.h>

struct HostCheckMessage {
    winrt::hstring Instruction;
    winrt::hstring Content;
};

// What the message page says when the compute service's query failed with `error`.
HostCheckMessage ComputeServiceFailureMessage(const winrt::hresult_error& error);

// Returns only when both services are usable; otherwise shows why on the message page and
// ends the process (with the query's code, or E_NOINTERFACE when "vmms" does not run).
void CheckHostServices();
