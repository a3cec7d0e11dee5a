// The process's app package as the Windows Runtime answers it: without a package identity,
// Package::Current() raises APPMODEL_ERROR_NO_PACKAGE. Nothing the check runs reads the
// identity itself, so a packaged process gets a Package with an empty id.
#include <winrt/Windows.ApplicationModel.h>

#include <winerror.h>

// appmodel.h, which mingw-w64 10 does not have.
extern "C" __declspec(dllimport) LONG WINAPI GetCurrentPackageFullName(UINT32* length, PWSTR fullName);

namespace winrt::Windows::ApplicationModel {

Package Package::Current() {
    UINT32 length = 0;
    LONG result = GetCurrentPackageFullName(&length, nullptr);
    if (result == APPMODEL_ERROR_NO_PACKAGE) throw hresult_error(HRESULT_FROM_WIN32(result));
    return Package();
}

}  // namespace winrt::Windows::ApplicationModel
