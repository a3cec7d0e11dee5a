/*
 * Checks XAML hosting in three stages: work queued to a thread, content attached to a window, and
 * clicks and typing sent from another thread. The first two tests set XAML up on the test's own
 * thread and close it again before they end, because that state belongs to the thread and must not
 * reach the next test. The last one gives the page a thread of its own and reaches it through its
 * window handle and queued work.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <processthreadsapi.h>
#include <winrt/Windows.System.h>
#include <winrt/Windows.UI.Core.h>
#include <winrt/Windows.UI.Xaml.Controls.h>
#include <winrt/Windows.UI.Xaml.Hosting.h>
#include <winuser.h>

#include "platform/xaml/Automation.h"

namespace {

using namespace winrt::Windows::UI::Xaml;
using namespace winrt::Windows::UI::Xaml::Controls;
using winrt::Windows::System::DispatcherQueue;
using winrt::Windows::System::DispatcherQueuePriority;

// Empties the calling thread's message queue and returns once nothing is left, unlike the
// GetMessageW loop in XamlThread, which waits for more.
void PumpPending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// A thread with XAML and a message loop, running work handed to it.
class XamlThread {
public:
    // Returns once the new thread has handed over its queue, so Run can be used straight after
    // construction. XAML is set up first because a thread without it has no DispatcherQueue.
    XamlThread() {
        std::promise<std::shared_ptr<DispatcherQueue>> ready;
        auto queue = ready.get_future();
        thread_ = std::thread([&ready] {
            auto manager = Hosting::WindowsXamlManager::InitializeForCurrentThread();
            ready.set_value(DispatcherQueue::GetForCurrentThread());
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
            manager->Close();
        });
        queue_ = queue.get();
    }
    // Runs the work on the XAML thread and waits for it. The packaged task carries the return
    // value or an exception back, and get() rethrows the latter here. The queue holds just a
    // reference to the local task, so the wait is what keeps it alive; calling this from the XAML
    // thread itself would wait forever.
    template <class Work>
    auto Run(Work work) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        EXPECT_TRUE(queue_->TryEnqueue([&task] { task(); }));
        return result.get();
    }

    // PostQuitMessage ends the loop of the thread that calls it, so it has to run over there.
    // GetMessageW then returns 0, the manager is closed on its own thread, and the join completes.
    ~XamlThread() {
        Run([] { PostQuitMessage(0); });
        thread_.join();
    }

private:
    std::thread thread_;
    std::shared_ptr<DispatcherQueue> queue_;
};

// The class name can be registered just once in a process, hence the static initialiser shared by
// the tests. The window lacks WS_VISIBLE and stays hidden; the caller destroys it.
HWND CreateHostWindow() {
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = L"KivotosTestIslandHost";
        return RegisterClassExW(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, L"KivotosTestIslandHost", L"host", WS_OVERLAPPED, 0, 0, 400, 300, nullptr, nullptr,
                           nullptr, nullptr);
}

}  // namespace

TEST(DispatcherQueue, RunsWorkOnItsThreadByPriorityAndRefusesItOnceEnded) {
    EXPECT_EQ(DispatcherQueue::GetForCurrentThread(), nullptr);
    auto manager = Hosting::WindowsXamlManager::InitializeForCurrentThread();
    EXPECT_EQ(Hosting::WindowsXamlManager::InitializeForCurrentThread(), manager);
    auto queue = DispatcherQueue::GetForCurrentThread();
    ASSERT_NE(queue, nullptr);
    EXPECT_TRUE(queue->HasThreadAccess());

    std::vector<std::wstring> order;
    std::vector<DWORD> threads;
    std::thread([&] {
        EXPECT_FALSE(queue->HasThreadAccess());
        for (auto [name, priority] :
             {std::pair{L"low", DispatcherQueuePriority::Low}, std::pair{L"normal 1", DispatcherQueuePriority::Normal},
              std::pair{L"high", DispatcherQueuePriority::High},
              std::pair{L"normal 2", DispatcherQueuePriority::Normal}})
            EXPECT_TRUE(queue->TryEnqueue(priority, [&, name = std::wstring(name)] {
                order.push_back(name);
                threads.push_back(GetCurrentThreadId());
            }));
    }).join();
    // Queued work waits for the owner's message loop, even though the sending thread has already
    // ended.
    EXPECT_TRUE(order.empty());
    PumpPending();
    // Sent as low, normal 1, high, normal 2: priority decides first, and the two normal items keep
    // their sending order.
    EXPECT_EQ(order, (std::vector<std::wstring>{L"high", L"normal 1", L"normal 2", L"low"}));
    EXPECT_EQ(threads, std::vector<DWORD>(4, GetCurrentThreadId()));

    manager->Close();
    EXPECT_EQ(DispatcherQueue::GetForCurrentThread(), nullptr);
    EXPECT_FALSE(queue->TryEnqueue([] { ADD_FAILURE() << "ran after the end"; }));
    PumpPending();
}

TEST(IslandSource, NeedsXamlAndHostsContentInAChildWindow) {
    try {
        Hosting::DesktopWindowXamlSource source;
        ADD_FAILURE() << "made without XAML";
    } catch (const winrt::hresult_error& error) {
        EXPECT_EQ(error.code(), RPC_E_WRONG_THREAD);
    }

    auto manager = Hosting::WindowsXamlManager::InitializeForCurrentThread();
    HWND host = CreateHostWindow();
    auto source = winrt::make<Hosting::DesktopWindowXamlSource>();
    auto native = winrt::as<IDesktopWindowXamlSourceNative>(source);
    HWND island = nullptr;
    EXPECT_EQ(native->get_WindowHandle(&island), S_OK);
    EXPECT_EQ(island, nullptr);
    // A refused handle leaves the source unattached, so the next call can still succeed; after
    // that a second attach is an error even for the same window.
    EXPECT_EQ(native->AttachToWindow(nullptr), HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
    ASSERT_EQ(native->AttachToWindow(host), S_OK);
    EXPECT_EQ(native->AttachToWindow(host), E_UNEXPECTED);
    native->get_WindowHandle(&island);
    EXPECT_EQ(GetParent(island), host);
    EXPECT_EQ(Hosting::DesktopWindowXamlSource::FromWindow(host), source);
    EXPECT_EQ(Hosting::DesktopWindowXamlSource::FromWindow(island), source);

    auto page = winrt::make<Page>();
    EXPECT_EQ(VisualTreeHelper::GetParent(page), nullptr);
    source->Content(page);
    EXPECT_NE(VisualTreeHelper::GetParent(page), nullptr);
    auto other = winrt::make<Hosting::DesktopWindowXamlSource>();
    EXPECT_THROW(other->Content(page), winrt::hresult_error);

    // Windows destroys child windows with their parent, so the island goes too, and the lookup by
    // host finds nothing.
    DestroyWindow(host);
    EXPECT_FALSE(IsWindow(island));
    EXPECT_EQ(Hosting::DesktopWindowXamlSource::FromWindow(host), nullptr);
    source->Close();
    EXPECT_EQ(VisualTreeHelper::GetParent(page), nullptr);
    manager->Close();
    PumpPending();
}

TEST(VirtualUser, ClicksAndTypesOnThePageThreadAndGetsItsErrors) {
    XamlThread ui;
    struct Page {
        HWND host;
        DWORD thread;
    };
    auto page = ui.Run([] {
        HWND host = CreateHostWindow();
        auto source = winrt::make<Hosting::DesktopWindowXamlSource>();
        winrt::check_hresult(source->AttachToWindow(host));
        auto panel = winrt::make<StackPanel>();
        auto counter = winrt::make<TextBlock>();
        counter->Name(L"Counter");
        counter->Text(L"0");
        auto button = winrt::make<Button>();
        button->Name(L"Count");
        button->Click([weak = winrt::make_weak(counter)](auto&&, auto&&) {
            if (auto block = weak.get()) block->Text(std::to_wstring(std::stoi(block->Text().str()) + 1));
        });
        auto failing = winrt::make<Button>();
        failing->Name(L"Fail");
        failing->Click([](auto&&, auto&&) { throw winrt::hresult_error(E_ACCESSDENIED, L"refused"); });
        auto toggle = winrt::make<AppBarToggleButton>();
        toggle->Name(L"Toggle");
        auto box = winrt::make<TextBox>();
        box->Name(L"Box");
        for (std::shared_ptr<UIElement> child :
             std::initializer_list<std::shared_ptr<UIElement>>{counter, button, failing, toggle, box})
            panel->Children().Append(child);
        source->Content(panel);
        // The window keeps the source, as a content window's property does.
        static std::vector<std::shared_ptr<Hosting::DesktopWindowXamlSource>> kept;
        kept.push_back(source);
        return Page{host, GetCurrentThreadId()};
    });

    // Two clicks take the counter from 0 through 1 to 2.
    EXPECT_TRUE(platform::xaml::ClickElement(page.host, L"Count"));
    EXPECT_TRUE(platform::xaml::ClickElement(page.host, L"Count"));
    EXPECT_EQ(platform::xaml::ReadElementText(page.host, L"Counter"), L"2");
    EXPECT_TRUE(platform::xaml::ClickElement(page.host, L"Toggle"));
    EXPECT_EQ(platform::xaml::ReadElementChecked(page.host, L"Toggle"), true);
    EXPECT_TRUE(platform::xaml::TypeIntoElement(page.host, L"Box", L"typed"));
    EXPECT_EQ(platform::xaml::ReadElementText(page.host, L"Box"), L"typed");
    // A text block cannot be clicked, and an unknown name finds nothing; both give false, not an
    // exception.
    EXPECT_FALSE(platform::xaml::ClickElement(page.host, L"Counter"));
    EXPECT_FALSE(platform::xaml::ClickElement(page.host, L"Nobody"));
    try {
        platform::xaml::ClickElement(page.host, L"Fail");
        ADD_FAILURE() << "the handler's error was lost";
    } catch (const winrt::hresult_error& error) {
        EXPECT_EQ(error.code(), E_ACCESSDENIED);
    }
    // A window can be destroyed only by the thread that created it. Afterwards the click gives
    // false, though the static list still holds the source.
    ui.Run([&] { DestroyWindow(page.host); });
    EXPECT_FALSE(platform::xaml::ClickElement(page.host, L"Count"));
}
