#include "app/KivotosMain.h"

#include <memory>
#include <string>

#include <atlapp.h>
#include <combaseapi.h>
#include <fileapi.h>
#include <processenv.h>
#include <processthreadsapi.h>
#include <securitybaseapi.h>
#include <shobjidl.h>

#include "app/CommandLine.h"
#include "app/HostChecks.h"
#include "app/Relaunch.h"
#include "pages/App.h"
#include "pages/QuickStartPage.h"
#include "support/ConfigFolder.h"
#include "support/Files.h"
#include "support/PackageIdentity.h"
#include "support/UniqueHandle.h"
#include "support/WindowFrame.h"
#include "window/MainWindow.h"
#include "xamlhost/ContentWindow.h"
#include "xamlhost/PagePresentation.h"
#include "xamlhost/XamlHost.h"

namespace {

WTL::CAppModule Module;

// Whenever the entry point returns, the XAML application exits and the host ends with it.
class XamlApplicationScope {
public:
    XamlApplicationScope() : app_(winrt::make<Kivotos::App>()) {}
    ~XamlApplicationScope() {
        app_->Exit();
        UninitializeXamlHost();
    }
    XamlApplicationScope(const XamlApplicationScope&) = delete;
    XamlApplicationScope& operator=(const XamlApplicationScope&) = delete;

private:
    std::shared_ptr<Kivotos::App> app_;
};

bool ProcessIsElevated() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token.put())) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    BOOL read = GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size);
    return read && elevation.TokenIsElevated != 0;
}

// The path the quick-start page yields; empty when it was closed without one. -1 when its
// window cannot be made.
int RunQuickStart(HINSTANCE instance, std::wstring& configurationPath) {
    HWND window = CreateWindowExW(WS_EX_STATICEDGE | WS_EX_DLGMODALFRAME, ContentWindowClassName, L"",
                                  WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (!window) return -1;
    if (FAILED(HideCaptionTextAndIcon(window))) {
        DestroyWindow(window);
        return -1;
    }
    auto page = winrt::make<Kivotos::QuickStartPage>(window, &configurationPath);
    page->InitializeComponent();
    ShowXamlWindow(window, 460, 460, page, nullptr);
    return 0;
}

// Where paths are separated by '/', an option starting with it would swallow every absolute
// path; options have no effect, so there only "-" and "--" start one.
std::vector<std::wstring> OptionPrefixes() {
    if (PathSeparator == L'/') return {L"-", L"--"};
    return {L"-", L"/", L"--"};
}

}  // namespace

int KivotosMain(HINSTANCE instance, int showCommand) {
    // Failures here are left to the platform: without an apartment nothing below can work.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetCurrentProcessExplicitAppUserModelID(ApplicationUserModelId);

    XamlApplicationScope xamlApplication;

    const CommandLineParts commandLine = ParseCommandLine(GetCommandLineW(), OptionPrefixes(), {L"=", L":"});

    const bool packaged = HasPackageIdentity();
    std::wstring temporaryInstanceFolder;
    if (packaged) temporaryInstanceFolder = PrepareTemporaryInstance();

    if (!ProcessIsElevated() || packaged) RelaunchElevated(commandLine.Remainder, showCommand, temporaryInstanceFolder);

    CheckHostServices();

    std::wstring configurationPath;
    if (!commandLine.Remainder.empty()) {
        const std::wstring given = ConfigPathText(commandLine.Remainder);
        configurationPath = GetAbsolutePath(given);
        // Left as given, the main window reports why the file cannot be read.
        if (configurationPath.empty()) configurationPath = given;
    } else {
        if (RunQuickStart(instance, configurationPath) != 0) return -1;
        if (configurationPath.empty()) return 0;
    }

    // Relative paths in the configuration are relative to its file.
    EnterConfigFolder(configurationPath);

    // The main window registers the ActiveX host classes its display lives in.
    Module.Init(instance);
    WTL::CMessageLoop messageLoop;
    Module.AddMessageLoop(&messageLoop);

    auto mainWindow = std::make_unique<MainWindow>(configurationPath);
    if (!mainWindow->CreateMainWindow()) {
        Module.RemoveMessageLoop();
        Module.Term();
        return -1;
    }
    ShowWindow(mainWindow->m_hWnd, showCommand);
    UpdateWindow(mainWindow->m_hWnd);

    const int exitCode = messageLoop.Run();

    Module.RemoveMessageLoop();
    Module.Term();
    mainWindow.reset();
    return exitCode;
}
