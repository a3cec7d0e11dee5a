/*
 * Lets a test watch and steer a window through its procedure. CreateTestWindow passes a Behaviour
 * as creation parameter, and RecordingProcedure stores that pointer in the window's user data on
 * WM_NCCREATE. From then on each message is recorded first, then offered to the test's handler,
 * and goes to default processing if the handler declines. Windows hold only a bare pointer, so a
 * Behaviour must outlive its window; the fixture owns those it makes and resets the thread's
 * windows in TearDown, before its members are destroyed.
 */
#pragma once
// A window class whose procedure records every message and lets a test answer any of them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <errhandlingapi.h>
#include <processthreadsapi.h>
#include <winuser.h>

#include "platform/kernel/Clock.h"
#include "platform/testing/WindowingTest.h"

namespace windowing_test {

// The parameters are kept as raw values. A pointer inside lParam, such as the creation structure,
// may be dangling by the time a test reads the record.
struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The behaviour of one window: created with a pointer to it as creation parameter.
struct Behaviour {
    // May be empty. An engaged result is final even when it is 0; nullopt leaves the message to
    // DefWindowProcW.
    std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> handle;
    mutable std::mutex mutex;
    std::vector<Received> received;

    // Returns a copy made under the lock, so the caller can walk through it while further messages
    // arrive.
    std::vector<UINT> Messages() const {
        std::lock_guard lock(mutex);
        std::vector<UINT> result;
        for (auto& r : received) result.push_back(r.message);
        return result;
    }
    std::vector<Received> Of(UINT message) const {
        std::lock_guard lock(mutex);
        std::vector<Received> result;
        for (auto& r : received)
            if (r.message == message) result.push_back(r);
        return result;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        received.clear();
    }
};

inline LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that come before this one find no user data and go unrecorded to default
    // processing.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* behaviour = reinterpret_cast<Behaviour*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (behaviour) {
        {
            // The lock ends before the handler runs. A handler may send another message to the
            // window or read the record, and either would lock this non-recursive mutex again on
            // the same thread.
            std::lock_guard lock(behaviour->mutex);
            behaviour->received.push_back({message, wParam, lParam});
        }
        if (behaviour->handle)
            if (auto answer = behaviour->handle(window, message, wParam, lParam)) return *answer;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

constexpr const wchar_t* TestClass = L"Windowing.Test";

inline void RegisterTestClass() {
    WNDCLASSEXW windowClass{sizeof(WNDCLASSEXW)};
    windowClass.lpfnWndProc = RecordingProcedure;
    windowClass.lpszClassName = TestClass;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassExW(&windowClass);  // once per process; later calls find it there
}

inline HWND CreateTestWindow(Behaviour* behaviour, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr,
                             const wchar_t* text = L"Test", DWORD exStyle = 0) {
    RegisterTestClass();
    return CreateWindowExW(exStyle, TestClass, text, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           parent, nullptr, nullptr, behaviour);
}

// Dispatches everything queued now (sent, posted, painting, due timers) without waiting.
inline int PumpPending() {
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Posted again so that an outer loop still sees the quit request. The break is essential:
        // without it the loop would fetch its own WM_QUIT forever.
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        ++count;
    }
    return count;
}

// Every test starts with no windows on its thread, the default monitor and the light scheme.
class WindowingTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::windowing::ResetThreadWindows();
        platform::windowing::SetMonitors({});
        platform::windowing::ResetDwmAttributeSupport();
        platform::windowing::SetColorScheme(platform::windowing::ColorScheme::Light);
        // Null unless the test called UseManualClock, in which case the earlier clock is put back.
        if (previousClock_) platform::SetClock(previousClock_);
    }

    // Lives until the test's windows are gone.
    Behaviour& MakeBehaviour(std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> handle = {}) {
        std::lock_guard lock(behavioursMutex_);
        // A deque does not move its elements when it grows at the end, so references returned
        // earlier and pointers held by windows stay valid.
        auto& behaviour = behaviours_.emplace_back();
        behaviour.handle = std::move(handle);
        return behaviour;
    }

    std::shared_ptr<platform::ManualClock> UseManualClock() {
        auto clock = std::make_shared<platform::ManualClock>();
        previousClock_ = platform::SetClock(clock);
        return clock;
    }

private:
    std::shared_ptr<platform::Clock> previousClock_;
    std::mutex behavioursMutex_;
    std::deque<Behaviour> behaviours_;
};

}  // namespace windowing_test
