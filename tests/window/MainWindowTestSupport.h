#pragma once
// A main window on the test's thread over the built-in host: a configuration file in a folder
// of its own (the current directory, as startup sets it), a manual clock, the recording
// display control, and helpers to pump messages and to answer the error page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/kernel/Clock.h"
#include "platform/xaml/Automation.h"
#include "platform/testing/HostCallLog.h"
#include "platform/host/HostState.h"
#include "platform/testing/RdpTest.h"
#include "platform/testing/WindowingTest.h"
#include "support/Text.h"
#include "window/FakeRdpControl.h"
#include "window/MainWindow.h"
#include "xamlhost/ContentWindow.h"
#include "xamlhost/XamlHost.h"

namespace window_test {

// The platform's own display control in place of the fake one: the window's display then
// connects a real session to the console service.
inline void UseRealDisplayControl() {
    platform::com::RegisterClass(CLSID_MsRdpClient, [](REFIID iid, void** object) {
        return platform::rdp::CreateRdpControl(iid, object);
    });
}

inline const char* MinimalConfiguration = R"({
  "Kivotos": {
    "Type": "VirtualMachine",
    "Version": 1,
    "GuestType": "Linux",
    "Name": "Test",
    "ProcessorCount": 2,
    "MemorySize": 1024
  }
})";

// XAML for the test process, started once and ended before the process exits, as startup
// does around the program's run.
class XamlHostEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { InitializeXamlHost(); }
    void TearDown() override { UninitializeXamlHost(); }
};
inline ::testing::Environment* const xamlHostEnvironment = ::testing::AddGlobalTestEnvironment(new XamlHostEnvironment);

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<platform::ManualClock>();
        previousClock_ = platform::SetClock(clock);
        FakeRdpControl::Register();
        FakeRdpControl::refusedByNew.clear();
        platform::host::ClearReceivedCalls();
        platform::host::ClearInjectedFailures();
        folder = host_.path() / "machines";
        std::filesystem::create_directories(folder);
        previousDirectory_ = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        configurationPath = folder / "Test.kvt";
    }

    void TearDown() override {
        if (window && window->m_hWnd) DestroyWindow(window->m_hWnd);
        Pump();
        window.reset();
        platform::host::ClearInjectedFailures();
        std::filesystem::current_path(previousDirectory_);
        platform::SetClock(previousClock_);
    }

    void WriteConfiguration(const std::string& text) {
        std::ofstream file(configurationPath, std::ios::binary | std::ios::trunc);
        file << "\xEF\xBB\xBF" << text;
    }
    std::string ReadConfigurationFile() const {
        std::ifstream file(configurationPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    nlohmann::json ReadConfiguration() const {
        std::string text = ReadConfigurationFile();
        return nlohmann::json::parse(text.substr(3))["Kivotos"];
    }

    // Creates the window as startup does; null when creation was refused.
    HWND CreateWindow() {
        window = std::make_unique<MainWindow>(configurationPath.wstring());
        HWND created = window->CreateMainWindow();
        Pump();
        return created;
    }

    // Dispatches what is queued now; a quit message is kept for the test to see.
    void Pump() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quitPosted = true;
                quitCode = static_cast<int>(message.wParam);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    // Pumps (real time) until `ready`; false after ten seconds.
    bool PumpUntil(const std::function<bool()>& ready) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Closes the next error page (without owner) once it is shown, giving back its content.
    static std::future<std::wstring> AnswerErrorPage() {
        return std::async(std::launch::async, [] {
            HWND page = nullptr;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!page && std::chrono::steady_clock::now() < deadline) {
                for (const auto& each : platform::windowing::ListTopLevelWindows())
                    if (each.className == ContentWindowClassName && each.owner == nullptr && each.visible &&
                        (each.exStyle & WS_EX_DLGMODALFRAME))
                        page = each.window;
                if (!page) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (!page) return std::wstring(L"<no page>");
            std::wstring content = platform::xaml::ReadElementText(page, L"ContentTextBlock").value_or(L"<none>");
            platform::xaml::ClickElement(page, L"CloseButton");
            return content;
        });
    }

    FakeRdpControl& Control() { return *FakeRdpControl::last; }

    std::shared_ptr<platform::ManualClock> clock;
    std::filesystem::path folder;
    std::filesystem::path configurationPath;
    std::unique_ptr<MainWindow> window;
    bool quitPosted = false;
    int quitCode = 0;  // of the quit message, the program's status

private:
    platform::host::ScopedHostStateFolder host_;
    std::shared_ptr<platform::Clock> previousClock_;
    std::filesystem::path previousDirectory_;
};

}  // namespace window_test
