#pragma once
// Helpers for tests that show pages: a thread that owns windows and keeps handling their
// messages, waiting for a page window to appear, and a small page made from markup.
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <processthreadsapi.h>
#include <winrt/Windows.UI.Xaml.Controls.h>
#include <winrt/Windows.UI.Xaml.Markup.h>
#include <winuser.h>

#include "platform/testing/WindowingTest.h"
#include "xamlhost/ContentWindow.h"

namespace testing_pages {

inline void PumpPending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// Waits (real time) until `ready` holds; false after ten seconds.
inline bool WaitFor(const std::function<bool()>& ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The visible page window owned by `owner` (or without owner when null), once it appears.
inline HWND WaitForPageWindow(HWND owner) {
    HWND found = nullptr;
    WaitFor([&] {
        for (const auto& window : platform::windowing::ListTopLevelWindows())
            if (window.className == ContentWindowClassName && window.owner == owner && window.visible &&
                (window.exStyle & WS_EX_DLGMODALFRAME)) {
                found = window.window;
                return true;
            }
        return false;
    });
    return found;
}

// A thread with one plain top-level window, handling its messages until destroyed; work can
// be run on it.
class OwnerThread {
public:
    explicit OwnerThread(RECT rect = {100, 100, 1100, 900}) {
        std::promise<HWND> created;
        auto window = created.get_future();
        thread_ = std::thread([&created, rect] {
            static const bool registered = [] {
                WNDCLASSEXW windowClass{};
                windowClass.cbSize = sizeof(windowClass);
                windowClass.lpfnWndProc = Procedure;
                windowClass.lpszClassName = L"KivotosTestOwner";
                return RegisterClassExW(&windowClass) != 0;
            }();
            HWND owner = registered ? CreateWindowExW(0, L"KivotosTestOwner", L"owner", WS_OVERLAPPEDWINDOW, rect.left,
                                                      rect.top, rect.right - rect.left, rect.bottom - rect.top, nullptr,
                                                      nullptr, nullptr, nullptr)
                                    : nullptr;
            if (owner) {
                ShowWindow(owner, SW_SHOW);
                SetForegroundWindow(owner);
            }
            created.set_value(owner);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        });
        window_ = window.get();
    }
    ~OwnerThread() {
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }

    HWND Window() const { return window_; }

    // Runs `work` on the owner's thread.
    template <class Result>
    Result Run(const std::function<Result()>& work) {
        std::optional<Result> result;
        std::function<void()> call = [&] { result = work(); };
        SendMessageW(window_, runMessage, 0, reinterpret_cast<LPARAM>(&call));
        return *result;
    }

private:
    static constexpr UINT runMessage = WM_APP + 1;
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == runMessage) {
            (*reinterpret_cast<std::function<void()>*>(lParam))();
            return 0;
        }
        if (message == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(window, message, wParam, lParam);
    }

    std::thread thread_;
    HWND window_ = nullptr;
};

// A page with a close button, a button that ends the thread's loop with code 7 and a title.
inline std::shared_ptr<winrt::Windows::UI::Xaml::Controls::Page> MakeClosablePage(HWND window) {
    using namespace winrt::Windows::UI::Xaml;
    auto root = Markup::XamlReader::Load(
        L"<StackPanel xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
        L"xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\">"
        L"<Button x:Name=\"CloseButton\" Content=\"Close\"/><Button x:Name=\"QuitButton\" Content=\"Quit\"/>"
        L"</StackPanel>");
    auto page = winrt::make<Controls::Page>();
    page->Content(winrt::as<UIElement>(root));
    page->FindName<Controls::Button>(L"CloseButton")->Click([window](auto&&, auto&&) { DestroyWindow(window); });
    page->FindName<Controls::Button>(L"QuitButton")->Click([](auto&&, auto&&) { PostQuitMessage(7); });
    SetWindowTextW(window, L"Test page");
    return page;
}

}  // namespace testing_pages
