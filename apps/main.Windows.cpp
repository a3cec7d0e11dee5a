// The program's entry on Windows. Start-up shows its own failures on pages; what still escapes
// it ends the process with its code.
#include <exception>

#include <minwindef.h>
#include <winrt/base.h>

#include "app/KivotosMain.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    try {
        return KivotosMain(instance, showCommand);
    } catch (const winrt::hresult_error& error) {
        return static_cast<int>(error.code());
    } catch (const std::exception&) {
        return static_cast<int>(E_FAIL);
    }
}
