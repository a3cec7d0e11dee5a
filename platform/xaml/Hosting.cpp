/*
 * Gives each thread its own XAML environment and ties islands of elements to windows.
 * WindowsXamlManager must start the thread's record before a DesktopWindowXamlSource is made
 * there. TryEnqueue accepts work from other threads and wakes a hidden window, whose procedure
 * runs that work in the owning thread's message loop. AttachToWindow registers a source under its
 * host and island windows, so FromWindow can find it by either. Changes of content travel through
 * the same queue to the tree observer.
 */
#include <winrt/Windows.UI.Xaml.Hosting.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <errhandlingapi.h>
#include <winrt/Windows.System.h>
#include <winrt/Windows.UI.Core.h>
#include <winuser.h>

#include "kernel/SwallowedFailure.h"
#include "kernel/UtfText.h"
#include "xaml/TreeObserver.h"

namespace winrt::Windows::System {

// Shared by the thread's record and its DispatcherQueue, so a queue object held elsewhere can
// outlive the record and still see that it is closed. The mutex guards every field except the
// thread id, which is fixed at construction. The state must therefore be created on the thread it
// serves.
struct DispatcherQueue::State {
    std::mutex mutex;
    std::thread::id thread = std::this_thread::get_id();
    HWND target = nullptr;
    bool closed = false;
    // True while a wake message is on its way, so that a burst of queued work posts one message
    // instead of one for each item.
    bool wakePosted = false;
    std::deque<DispatcherQueueHandler> high, normal, low;

    std::deque<DispatcherQueueHandler>& For(DispatcherQueuePriority priority) {
        if (priority > DispatcherQueuePriority::Normal) return high;
        if (priority < DispatcherQueuePriority::Normal) return low;
        return normal;
    }
    std::size_t Count() const { return high.size() + normal.size() + low.size(); }
    // The caller must hold the mutex. Order is first in, first out within a priority, and a lower
    // priority gets a turn only when the higher ones are empty.
    bool PopNext(DispatcherQueueHandler& handler) {
        for (auto* queue : {&high, &normal, &low}) {
            if (!queue->empty()) {
                handler = std::move(queue->front());
                queue->pop_front();
                return true;
            }
        }
        return false;
    }
};

}  // namespace winrt::Windows::System

namespace {

using namespace winrt;
using namespace winrt::Windows::UI::Xaml;
using winrt::Windows::System::DispatcherQueue;
using winrt::Windows::UI::Core::CoreWindow;

constexpr wchar_t coreWindowClass[] = L"Windows.UI.Core.CoreWindow";
constexpr wchar_t islandWindowClass[] = L"Windows.UI.Composition.DesktopWindowContentBridge";
// The message carries no work itself; it only tells the hidden window to look in the queues.
constexpr UINT dispatchMessage = WM_USER + 1;

struct ThreadXaml {
    // Weak, so that the callers own the manager and releasing their last reference can end XAML on
    // the thread.
    std::weak_ptr<Hosting::WindowsXamlManager> manager;
    HWND coreWindowHandle = nullptr;
    std::shared_ptr<CoreWindow> coreWindow;
    std::shared_ptr<DispatcherQueue::State> dispatcherState;
    std::shared_ptr<DispatcherQueue> dispatcher;
    std::shared_ptr<Window> window;
    bool refreshQueued = false;

    bool Started() const noexcept { return coreWindow != nullptr; }

    ~ThreadXaml();
};

thread_local ThreadXaml threadXaml;
// Set when the thread's record is gone at thread exit; objects released later (in other
// thread-local records) must not touch it.
thread_local bool threadXamlGone = false;

// Other threads may still hold the queue state, so it is closed under its lock: from then on
// TryEnqueue returns false instead of posting to a window that is going away.
ThreadXaml::~ThreadXaml() {
    if (dispatcherState) {
        std::lock_guard lock(dispatcherState->mutex);
        dispatcherState->closed = true;
        dispatcherState->target = nullptr;
    }
    threadXamlGone = true;
}

std::mutex registryMutex;
// An attached source has two entries, one for the host window and one for the island window. The
// pointers are weak, so being registered does not keep a source alive.
std::map<HWND, std::weak_ptr<Hosting::DesktopWindowXamlSource>> sourcesByWindow;

std::mutex unhandledMutex;
platform::xaml::UnhandledErrorHandler unhandledHandler;

std::atomic<bool> observed{false};
std::mutex observerMutex;
platform::xaml::TreeChangedHandler treeObserver;

platform::xaml::TreeChangedHandler CurrentTreeObserver() {
    // The handler is copied out under the lock and called without it, so an observer may itself
    // call SetTreeObserver.
    std::lock_guard lock(observerMutex);
    return treeObserver;
}

// The islands of the calling thread with what they show.
std::vector<std::pair<HWND, std::shared_ptr<Hosting::DesktopWindowXamlSource>>> IslandsOfThisThread() {
    std::vector<std::pair<HWND, std::shared_ptr<Hosting::DesktopWindowXamlSource>>> islands;
    std::lock_guard lock(registryMutex);
    for (const auto& [window, weak] : sourcesByWindow) {
        auto source = weak.lock();
        if (!source || !source->DispatcherQueue() || !source->DispatcherQueue()->HasThreadAccess()) continue;
        HWND island = nullptr;
        source->get_WindowHandle(&island);
        // Of the two entries for a source only the island's is taken; otherwise the observer would
        // be told twice about the same content.
        if (island == window) islands.emplace_back(island, std::move(source));
    }
    return islands;
}

void TellObserverAboutIslands() {
    // Cleared before the observer runs, so that a change made during the report can queue another
    // one.
    threadXaml.refreshQueued = false;
    auto observer = CurrentTreeObserver();
    if (!observer) return;
    for (const auto& [island, source] : IslandsOfThisThread()) observer(island, source->Content());
}

void RunQueuedWork(DispatcherQueue::State& state) {
    std::size_t budget;
    {
        std::lock_guard lock(state.mutex);
        // Cleared before any handler runs, so work queued by a handler posts its own wake message.
        // With three items waiting and the first adding a fourth, this turn runs three and the new
        // message brings the last one.
        state.wakePosted = false;
        // This is a count, not a list of items: high-priority work added during the turn can take
        // a place, leaving an older low-priority item for the next turn.
        budget = state.Count();
    }
    // Only the work queued before this turn runs now, so that work which queues more work
    // cannot keep the message loop from its other messages.
    for (; budget > 0; --budget) {
        winrt::Windows::System::DispatcherQueueHandler handler;
        {
            // The lock covers only the removal. A handler may call TryEnqueue, which takes the
            // same non-recursive mutex. The closed flag is read again each time because a handler
            // may have ended XAML on this thread.
            std::lock_guard lock(state.mutex);
            if (state.closed || !state.PopNext(handler)) return;
        }
        try {
            handler();
        } catch (...) {
            platform::xaml::ReportUnhandledError();
        }
    }
    std::lock_guard lock(state.mutex);
    if (!state.closed && state.Count() > 0 && !state.wakePosted && state.target)
        state.wakePosted = PostMessageW(state.target, dispatchMessage, 0, 0) != FALSE;
}

LRESULT CALLBACK CoreWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == dispatchMessage) {
        // The local copy keeps the state alive if a handler ends XAML and the thread's record lets
        // go of it during the turn.
        if (auto state = threadXaml.dispatcherState) RunQueuedWork(*state);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK IslandWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

bool RegisterWindowClasses() {
    static const bool registered = [] {
        WNDCLASSEXW core{};
        core.cbSize = sizeof(core);
        core.lpfnWndProc = CoreWindowProcedure;
        core.lpszClassName = coreWindowClass;
        WNDCLASSEXW island{};
        island.cbSize = sizeof(island);
        island.lpfnWndProc = IslandWindowProcedure;
        island.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        island.lpszClassName = islandWindowClass;
        // A class that is already registered counts as success. The error code is read straight
        // after each registration, before another call can replace it.
        bool coreOk = RegisterClassExW(&core) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        bool islandOk = RegisterClassExW(&island) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        return coreOk && islandOk;
    }();
    return registered;
}

void StartThreadXaml() {
    if (!RegisterWindowClasses()) throw hresult_error(HRESULT_FROM_WIN32(GetLastError()));
    // A message-only window is enough to receive wake messages. If it cannot be created, a popup
    // without WS_VISIBLE takes its place, so nothing appears on screen either way.
    HWND core = CreateWindowExW(0, coreWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!core)
        core = CreateWindowExW(0, coreWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!core) throw hresult_error(HRESULT_FROM_WIN32(GetLastError()));
    auto state = std::make_shared<DispatcherQueue::State>();
    state->target = core;
    threadXaml.coreWindowHandle = core;
    threadXaml.coreWindow = std::make_shared<CoreWindow>(core);
    threadXaml.dispatcherState = state;
    threadXaml.dispatcher = std::make_shared<DispatcherQueue>(state);
    threadXaml.window = std::make_shared<Window>();
}

// Work still in the queues is dropped without being run. Closing comes first, so that no other
// thread can add work or post to the window while the rest is taken down.
void EndThreadXaml() {
    if (auto state = threadXaml.dispatcherState) {
        std::lock_guard lock(state->mutex);
        state->closed = true;
        state->target = nullptr;
        state->high.clear();
        state->normal.clear();
        state->low.clear();
    }
    HWND core = std::exchange(threadXaml.coreWindowHandle, nullptr);
    threadXaml.coreWindow.reset();
    threadXaml.dispatcher.reset();
    threadXaml.dispatcherState.reset();
    threadXaml.window.reset();
    if (core && IsWindow(core)) DestroyWindow(core);
}

// The root above an island's content: gives the content a visual parent.
class IslandRoot final : public FrameworkElement {
public:
    void Child(const std::shared_ptr<UIElement>& value) {
        if (child_ == value) return;
        // The new child is adopted before the old one is released, so if adopting it throws,
        // child_ still names the old content.
        Adopt(this, value);
        if (child_) Adopt(nullptr, child_);
        child_ = value;
    }
    void VisitChildren(const ChildVisitor& visit) const override {
        if (child_) visit(child_);
    }

private:
    std::shared_ptr<UIElement> child_;
};

}  // namespace

namespace winrt::Windows::UI::Xaml::Hosting {

struct IslandWindowAccess {
    static void WindowDestroyed(HWND window) {
        if (auto source = DesktopWindowXamlSource::FromWindow(window)) source->ForgetWindow();
    }
};

}  // namespace winrt::Windows::UI::Xaml::Hosting

namespace {

LRESULT CALLBACK IslandWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A destroyed host takes its island with it, and this is the last message the island receives.
    // Dropping both entries now keeps FromWindow from finding the source under a handle that the
    // system may reuse.
    if (message == WM_NCDESTROY) Hosting::IslandWindowAccess::WindowDestroyed(window);
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

namespace winrt::Windows::System {

std::shared_ptr<DispatcherQueue> DispatcherQueue::GetForCurrentThread() {
    return threadXamlGone ? nullptr : threadXaml.dispatcher;
}

bool DispatcherQueue::TryEnqueue(DispatcherQueueHandler handler) {
    return TryEnqueue(DispatcherQueuePriority::Normal, std::move(handler));
}

// True means that the work was queued, not that it has run. An empty handler, a closed queue or a
// failed wake gives false.
bool DispatcherQueue::TryEnqueue(DispatcherQueuePriority priority, DispatcherQueueHandler handler) {
    if (!handler) return false;
    std::lock_guard lock(state_->mutex);
    if (state_->closed || !state_->target) return false;
    auto& queue = state_->For(priority);
    queue.push_back(std::move(handler));
    if (!state_->wakePosted) {
        if (!PostMessageW(state_->target, dispatchMessage, 0, 0)) {
            // Without a wake message the work might never run, so it is taken back before
            // reporting failure. The lock is still held, so the last item is the one just added.
            queue.pop_back();
            return false;
        }
        state_->wakePosted = true;
    }
    return true;
}

bool DispatcherQueue::HasThreadAccess() const noexcept { return std::this_thread::get_id() == state_->thread; }

}  // namespace winrt::Windows::System

namespace winrt::Windows::UI::Core {

std::shared_ptr<CoreWindow> CoreWindow::GetForCurrentThread() {
    return threadXamlGone ? nullptr : threadXaml.coreWindow;
}

HRESULT CoreWindow::get_WindowHandle(HWND* window) {
    if (!window) return E_POINTER;
    *window = window_;
    return S_OK;
}

}  // namespace winrt::Windows::UI::Core

namespace winrt::Windows::UI::Xaml {

std::shared_ptr<Window> Window::Current() { return threadXamlGone ? nullptr : threadXaml.window; }

HRESULT Window::put_TransparentBackground(bool value) {
    transparentBackground_ = value;
    return S_OK;
}

namespace Hosting {

std::shared_ptr<WindowsXamlManager> WindowsXamlManager::InitializeForCurrentThread() {
    if (threadXamlGone) throw hresult_error(RPC_E_WRONG_THREAD, L"The thread is ending.");
    // Repeated calls on a thread share one manager until it is closed; after that a new one is
    // made and the environment starts again.
    if (auto existing = threadXaml.manager.lock(); existing && !existing->closed_) return existing;
    if (!threadXaml.Started()) StartThreadXaml();
    auto manager = std::make_shared<WindowsXamlManager>(Token{});
    threadXaml.manager = manager;
    return manager;
}

void WindowsXamlManager::Close() {
    if (closed_) return;
    closed_ = true;
    if (threadXamlGone) return;
    // Only the thread's current manager may end XAML. A stale one must leave the environment of
    // its successor alone.
    if (threadXaml.manager.lock().get() == this || threadXaml.manager.expired()) {
        threadXaml.manager.reset();
        EndThreadXaml();
    }
}

WindowsXamlManager::~WindowsXamlManager() {
    if (threadXamlGone) return;
    // A manager released without Close ends XAML on its thread, as closing it would.
    if (!closed_ && threadXaml.manager.expired() && threadXaml.Started()) EndThreadXaml();
}

DesktopWindowXamlSource::DesktopWindowXamlSource() {
    if (threadXamlGone || !threadXaml.Started())
        throw hresult_error(RPC_E_WRONG_THREAD, L"XAML has not been initialized on this thread.");
    dispatcher_ = threadXaml.dispatcher;
    root_ = std::make_shared<IslandRoot>();
}

DesktopWindowXamlSource::~DesktopWindowXamlSource() {
    // The island window is not destroyed here: a source is usually released while its host
    // window is being destroyed, and the island goes with it.
    ForgetWindow();
    // Elements are changed only on their own thread, so a source released on another thread skips
    // this step.
    if (root_ && root_->HasThreadAccess()) static_cast<IslandRoot&>(*root_).Child(nullptr);
}

std::shared_ptr<UIElement> DesktopWindowXamlSource::Content() const { return content_; }

void DesktopWindowXamlSource::Content(const std::shared_ptr<UIElement>& value) {
    // All checks come before the first change, so a refused call leaves the old content in place.
    // Null is accepted and clears the island.
    root_->VerifyAccess();
    if (value) value->VerifyAccess();
    if (closed_) throw hresult_error(static_cast<HRESULT>(0x80000013), L"The island source has been closed.");
    static_cast<IslandRoot&>(*root_).Child(value);
    content_ = value;
    platform::xaml::RefreshIslandsOfThisThread();
}

// A source can be attached to one window at a time, and that window must belong to the thread that
// runs this XAML environment. The source must already be owned by a shared pointer, since the
// registry needs a weak one. The island starts without WS_VISIBLE and with zero size, so it has to
// be sized and shown afterwards.
HRESULT DesktopWindowXamlSource::AttachToWindow(HWND parent) {
    if (!root_->HasThreadAccess()) return RPC_E_WRONG_THREAD;
    if (closed_) return static_cast<HRESULT>(0x80000013);
    if (island_) return E_UNEXPECTED;
    if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    DWORD ownerThread = GetWindowThreadProcessId(parent, nullptr);
    // The hidden window was created on the XAML thread, so its owner stands for that thread in the
    // comparison.
    if (ownerThread != GetWindowThreadProcessId(threadXaml.coreWindowHandle, nullptr)) return RPC_E_WRONG_THREAD;
    HWND island = CreateWindowExW(0, islandWindowClass, L"", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                  parent, nullptr, nullptr, nullptr);
    if (!island) return HRESULT_FROM_WIN32(GetLastError());
    parent_ = parent;
    island_ = island;
    auto self = std::static_pointer_cast<DesktopWindowXamlSource>(
        std::static_pointer_cast<Foundation::IInspectable>(shared_from_this()));
    std::lock_guard lock(registryMutex);
    sourcesByWindow[parent] = self;
    sourcesByWindow[island] = self;
    platform::xaml::RefreshIslandsOfThisThread();
    return S_OK;
}

HRESULT DesktopWindowXamlSource::get_WindowHandle(HWND* window) {
    if (!window) return E_POINTER;
    *window = island_;
    return S_OK;
}

// Must run on the source's thread; a second call does nothing.
void DesktopWindowXamlSource::Close() {
    if (closed_) return;
    root_->VerifyAccess();
    closed_ = true;
    // Kept in a local because ForgetWindow clears the member. Forgetting comes first, so the
    // island's last message finds no source to notify.
    HWND island = island_;
    ForgetWindow();
    if (island && IsWindow(island)) DestroyWindow(island);
    static_cast<IslandRoot&>(*root_).Child(nullptr);
    content_.reset();
}

void DesktopWindowXamlSource::ForgetWindow() noexcept {
    std::lock_guard lock(registryMutex);
    for (HWND window : {parent_, island_}) {
        auto found = sourcesByWindow.find(window);
        if (found != sourcesByWindow.end()) {
            auto current = found->second.lock();
            // The host's entry may belong to another source by now: if A and then B attach to the
            // same host, B replaces A's entry, and forgetting A must leave it. Expired entries are
            // removed as well.
            if (!current || current.get() == this) sourcesByWindow.erase(found);
        }
    }
    parent_ = nullptr;
    island_ = nullptr;
}

// Accepts a host or an island window, on whichever thread. The result is null for an unknown
// window or a released source; otherwise it keeps the source alive while the caller holds it.
std::shared_ptr<DesktopWindowXamlSource> DesktopWindowXamlSource::FromWindow(HWND window) {
    std::lock_guard lock(registryMutex);
    auto found = sourcesByWindow.find(window);
    return found == sourcesByWindow.end() ? nullptr : found->second.lock();
}

}  // namespace Hosting

}  // namespace winrt::Windows::UI::Xaml

namespace platform::xaml {

void SetTreeObserver(TreeChangedHandler observer) {
    std::lock_guard lock(observerMutex);
    // Read before the move below empties the argument. The atomic flag lets
    // RefreshIslandsOfThisThread return without taking the lock when nobody observes.
    observed = static_cast<bool>(observer);
    treeObserver = std::move(observer);
}

// Many changes merge into one report: five content changes in one handler queue a single refresh.
// If queuing fails the flag stays false, so the next change tries again.
void RefreshIslandsOfThisThread() noexcept {
    if (!observed || threadXamlGone || threadXaml.refreshQueued || !threadXaml.dispatcher) return;
    // Low priority: the change's own work (and what it queued) comes first.
    threadXaml.refreshQueued = threadXaml.dispatcher->TryEnqueue(winrt::Windows::System::DispatcherQueuePriority::Low,
                                                                 TellObserverAboutIslands);
}

// Returns the previous handler so that the caller can put it back.
UnhandledErrorHandler SetUnhandledErrorHandler(UnhandledErrorHandler handler) {
    std::lock_guard lock(unhandledMutex);
    return std::exchange(unhandledHandler, std::move(handler));
}

// Call this only from inside a catch block: the bare throw below needs a current exception, and
// without one it ends the process.
void ReportUnhandledError() noexcept {
    winrt::hresult_error error(E_FAIL, L"An unknown error was raised.");
    try {
        throw;
    } catch (const winrt::hresult_error& raised) {
        error = raised;
    } catch (const std::exception& raised) {
        error = winrt::hresult_error(E_FAIL, winrt::hstring(Utf8ToWide(raised.what())));
    } catch (...) {
        // Not a standard exception: reported below with the default error's code.
    }
    UnhandledErrorHandler handler;
    {
        std::lock_guard lock(unhandledMutex);
        // Copied so that the handler runs without the lock and may replace itself.
        handler = unhandledHandler;
    }
    if (handler) {
        try {
            handler(error);
            return;
        } catch (...) {
            platform::TraceSwallowed("the handler of unhandled page errors");
        }
    }
    // Reached when no handler is set or the handler itself threw. The error is printed before the
    // process ends, so its code and message are not lost.
    std::fprintf(stderr, "Unhandled error in a page callback: [0x%08X] - %ls\n", static_cast<unsigned>(error.code()),
                 error.message().c_str());
    std::abort();
}

}  // namespace platform::xaml
