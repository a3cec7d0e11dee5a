/*
 * Queries the compute service first and then sees to it that vmms runs; the caller goes on when
 * neither step fails. A failure is put on a message page before the process ends, so the user
 * learns the reason.
 */
#include "app/HostChecks.h"

#include <processthreadsapi.h>
#include <winerror.h>
#include <winsvc.h>

#include "hcs/HcsCalls.h"
#include "pages/MessagePage.h"
#include "support/Errors.h"
#include "support/VmmsService.h"
#include "xamlhost/LocalizedStrings.h"

HostCheckMessage ComputeServiceFailureMessage(const winrt::hresult_error& error) {
    switch (static_cast<HRESULT>(error.code())) {
    case HCS_E_ACCESS_DENIED:
        return {GetLocalizedStringOrKey(L"Messages/AccessDeniedInstructionText"),
                GetLocalizedStringOrKey(L"Messages/AccessDeniedContentText")};
    case HCS_E_SERVICE_NOT_AVAILABLE:
        return {GetLocalizedStringOrKey(L"Messages/HyperVNotAvailableInstructionText"),
                GetLocalizedStringOrKey(L"Messages/HyperVNotAvailableContentText")};
    // Other codes have no prepared text, so the error's own message becomes the instruction and
    // the content stays empty.
    default: return {ErrorMessageText(error), winrt::hstring()};
    }
}

void CheckHostServices() {
    try {
        // Only whether the service answers matters; what it says is not read.
        GetServiceProperties(L"");
    } catch (const winrt::hresult_error& error) {
        auto message = ComputeServiceFailureMessage(error);
        ShowMessagePage(nullptr, message.Instruction, message.Content);
        // ExitProcess unwinds nothing: destructors of objects in the callers do not run, so
        // cleanup that must happen has to come before it.
        ExitProcess(static_cast<UINT>(error.code()));
    }

    SERVICE_STATUS_PROCESS status{};
    if (!EnsureVmmsRunning(&status)) {
        ShowMessagePage(nullptr, GetLocalizedStringOrKey(L"Messages/VMMSNotAvailableInstructionText"),
                        GetLocalizedStringOrKey(L"Messages/VMMSNotAvailableContentText"));
        ExitProcess(static_cast<UINT>(E_NOINTERFACE));
    }
}
