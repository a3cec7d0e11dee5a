#pragma once
// The dispatcher queue of a thread: work handed to it from any thread runs on that thread,
// from its message loop, in priority order and, within one priority, in the order queued.
#include <cstdint>
#include <functional>
#include <memory>

#include <winrt/Windows.Foundation.h>

namespace winrt::Windows::System {

enum class DispatcherQueuePriority : std::int32_t { Low = -10, Normal = 0, High = 10 };

using DispatcherQueueHandler = std::function<void()>;

class DispatcherQueue : public Windows::Foundation::IInspectable {
public:
    // The queue of the calling thread; null on a thread where XAML is not initialized.
    static std::shared_ptr<DispatcherQueue> GetForCurrentThread();

    // False when the queue's thread has ended its XAML (the work is dropped).
    bool TryEnqueue(DispatcherQueueHandler handler);
    bool TryEnqueue(DispatcherQueuePriority priority, DispatcherQueueHandler handler);

    bool HasThreadAccess() const noexcept;

    struct State;
    explicit DispatcherQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

}  // namespace winrt::Windows::System

namespace platform::xaml {

// Receives an error that left a handler run by a dispatcher queue or a page callback, on the
// thread it happened on. The default handler reports it on standard error and ends the
// process, as an unhandled error of a page ends the application.
using UnhandledErrorHandler = std::function<void(const winrt::hresult_error& error)>;
UnhandledErrorHandler SetUnhandledErrorHandler(UnhandledErrorHandler handler);
// Calls the handler with the exception being handled (call inside a catch block).
void ReportUnhandledError() noexcept;

}  // namespace platform::xaml
