/*
 * Events, waits, ticks and error codes are checked as callers see them, including waits that end
 * through another thread. Long timeouts run on a manual clock that replaces the process's clock
 * for one test and is handed back at its end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <synchapi.h>
#include <winerror.h>

#include "platform/kernel/Clock.h"

TEST(KernelObjects, EventsWakeWaitersAcrossThreads) {
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    std::thread setter([&] { SetEvent(automatic); });
    HANDLE both[] = {manual, automatic};
    // The result names the handle that ended the wait: index 1, as nobody has set the manual event
    // yet. It holds whether the setter runs before or after the wait begins.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "an auto-reset event is consumed by the wait";
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "a manual-reset event stays signalled";
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
    EXPECT_FALSE(CloseHandle(manual));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(KernelObjects, ManualClockMakesLongWaitsInstant) {
    auto clock = std::make_shared<platform::ManualClock>();
    auto previous = platform::SetClock(clock);
    ULONGLONG before = GetTickCount64();
    // No other thread moves the clock at this point, so Sleep itself must advance it by exactly
    // 200.
    Sleep(200);
    EXPECT_EQ(GetTickCount64(), before + 200);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Time moves only while someone moves it; keep moving it until the wait has seen its deadline.
    std::atomic<bool> waited{false};
    // Steps of 1'000 reach the 30'000 deadline after about 30 rounds, or some tens of milliseconds
    // of real time. A single large step could come before the wait has begun and be lost.
    std::thread advancer([&] {
        while (!waited) {
            clock->Advance(1'000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(WaitForSingleObject(event, 30'000), WAIT_TIMEOUT);
    waited = true;
    advancer.join();
    CloseHandle(event);
    platform::SetClock(previous);
}

TEST(KernelObjects, Win32CodesBecomeHResults) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002));
    // 1223 is 0x4C7, placed in the low half below 0x8007.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CANCELLED), static_cast<HRESULT>(0x800704C7));
    EXPECT_EQ(HRESULT_FROM_WIN32(0), 0);
    // A value that is already a failure HRESULT is negative and passes through unchanged, as does
    // 0 above.
    EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<long>(0x80004005)), static_cast<HRESULT>(0x80004005));
}
