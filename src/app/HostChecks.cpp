#include "app/HostChecks.h"

#include <processthreadsapi.h>
#include <winsvc.h>

#include "hcs/HcsCalls.h"
#include "support/System.h"
#include "xamlhost/ErrorConversion.h"
#include "xamlhost/LocalizedStrings.h"
#include "xamlhost/PagePresentation.h"

namespace {

constexpr HRESULT HcsAccessDenied = static_cast<HRESULT>(0x8037011B);
constexpr HRESULT HcsServiceNotAvailable = static_cast<HRESULT>(0x80370114);

}  // namespace

HostCheckMessage ComputeServiceFailureMessage(const winrt::hresult_error& error) {
    switch (static_cast<HRESULT>(error.code())) {
    case HcsAccessDenied:
        return {GetLocalizedStringOrKey(L"Messages/AccessDeniedInstructionText"),
                GetLocalizedStringOrKey(L"Messages/AccessDeniedContentText")};
    case HcsServiceNotAvailable:
        return {GetLocalizedStringOrKey(L"Messages/HyperVNotAvailableInstructionText"),
                GetLocalizedStringOrKey(L"Messages/HyperVNotAvailableContentText")};
    default:
        return {ErrorMessageText(error), winrt::hstring()};
    }
}

void CheckHostServices() {
    try {
        // Only whether the service answers matters; what it says is not read.
        GetServiceProperties(L"");
    } catch (const winrt::hresult_error& error) {
        auto message = ComputeServiceFailureMessage(error);
        ShowMessagePage(nullptr, message.Instruction, message.Content);
        ExitProcess(static_cast<UINT>(error.code()));
    }

    SERVICE_STATUS_PROCESS status{};
    if (!EnsureVmmsRunning(&status)) {
        ShowMessagePage(nullptr, GetLocalizedStringOrKey(L"Messages/VMMSNotAvailableInstructionText"),
                        GetLocalizedStringOrKey(L"Messages/VMMSNotAvailableContentText"));
        ExitProcess(static_cast<UINT>(E_NOINTERFACE));
    }
}
