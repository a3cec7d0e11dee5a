// What the platform does before and after the program's entry point on this host: the
// elevated relaunch, the screen (when there is one) and the virtual user are set up, and the
// whole exit code is handed to a waiting parent.
#include <cstdio>
#include <exception>

#include <libloaderapi.h>
#include <linuxentry.h>
#include <processthreadsapi.h>
#include <shellapi.h>
#include <winrt/base.h>

#include "app/KivotosMain.h"
#include "support/Text.h"

int main() {
    platform::BlockSessionEndSignals();
    platform::host::InstallElevatedLaunch();
    try {
        platform::host::InjectFailuresFromEnvironment();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kivotos: %s\n", error.what());
        return platform::host::ProcessExitStatus(static_cast<UINT>(E_INVALIDARG));
    }
    auto screen = platform::presenters::gtk::StartProgramScreen();
    auto user = platform::user::StartProgramVirtualUser();
    // A scenario plays the person; without one the person in front of the screen answers.
    if (!user) platform::presenters::gtk::LetThePersonAnswer(screen);
    // A logout or a terminal's interrupt closes the windows as the close question's default
    // answer would; the status of an end that could not wait is handed on as the exit code.
    auto sessionEnd = platform::windowing::WatchSessionEnd([](int status) { ExitProcess(static_cast<UINT>(status)); });
    int exitCode = 0;
    try {
        exitCode = KivotosMain(reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr)), SW_SHOWDEFAULT);
    } catch (const winrt::hresult_error& error) {
        // Nothing above the entry point can show a page; the terminal is all there is.
        std::fprintf(stderr, "kivotos: [0x%08X] - %s\n", static_cast<unsigned>(error.code()),
                     WideToUtf8(std::wstring(error.message())).c_str());
        exitCode = static_cast<int>(error.code());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kivotos: %s\n", error.what());
        exitCode = static_cast<int>(E_FAIL);
    }
    sessionEnd.reset();
    user.reset();
    screen.reset();
    return platform::host::ProcessExitStatus(static_cast<UINT>(exitCode));
}
