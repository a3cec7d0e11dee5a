#pragma once
// The state of the window system, shared by its units. One lock guards all of it; window
// procedures, hooks and presenter notifications are always called with the lock released.
//
// Rule of delivery: a change made by one thread to a window of another thread takes effect at
// once (every thread sees the new state), and the messages that tell the window about it are
// queued to its thread, which handles them the next time it looks at its queue. Only
// SendMessageW waits for another thread.
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <dwmapi.h>
#include <errhandlingapi.h>
#include <uxtheme.h>
#include <winuser.h>

#include "windowing/ColorScheme.h"
#include "windowing/DesktopLayout.h"
#include "windowing/PaintRecord.h"
#include "windowing/Presenter.h"

namespace platform::windowing::detail {

struct WindowClass {
    std::wstring name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC procedure = nullptr;
    int classExtra = 0;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    LPCWSTR menuName = nullptr;
    int windows = 0;
};

struct Window {
    HWND handle = nullptr;
    DWORD threadId = 0;
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::wstring text;
    HWND parent = nullptr;
    HWND owner = nullptr;
    std::vector<HWND> children;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;
    std::vector<std::pair<std::wstring, HANDLE>> properties;
    RECT rect{};    // parent client coordinates; screen coordinates for top-level windows
    RECT frame{};   // thickness of the non-client area on each side
    RECT normal{};  // the rectangle to restore from minimized or maximized
    UINT dpi = 96;
    HMONITOR monitor = nullptr;  // of a top-level window: where its DPI comes from
    bool destroying = false;
    bool needsPaint = false;
    bool needsErase = false;
    HMENU systemMenu = nullptr;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    std::map<DWORD, DWORD> frameAttributes;
    std::optional<MARGINS> frameExtension;
    std::optional<WTA_OPTIONS> themeOptions;
    std::optional<Fill> lastFill;
};

struct QueuedMessage {
    MSG msg{};
    bool input = false;
};

struct SentMessage {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    // Work to run on the receiving thread instead of a message.
    std::function<void()> task;
    bool notify = false;  // nobody waits for the result
    bool done = false;
    LRESULT result = 0;
    std::exception_ptr error;
};

struct Timer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    TIMERPROC procedure = nullptr;
    std::uint64_t due = 0;
};

struct ThreadQueue {
    DWORD threadId = 0;
    std::deque<QueuedMessage> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quitPending = false;
    int quitCode = 0;
    HWND active = nullptr;
    HWND focus = nullptr;
    std::vector<Timer> timers;
    UINT_PTR nextThreadTimer = 1;
    DWORD newBits = 0;  // wake bits that arrived since the thread last looked at its queue
    BYTE keyState[256]{};
};

struct Monitor {
    MonitorSettings settings;
    HMONITOR handle = nullptr;
};

struct Menu {
    struct Item {
        UINT id = 0;
        UINT state = 0;  // MF_GRAYED, MF_DISABLED, MF_SEPARATOR
        std::wstring text;
    };
    std::vector<Item> items;
    HWND window = nullptr;
};

struct State {
    std::mutex mutex;
    std::map<UINT_PTR, std::shared_ptr<Window>> windows;           // by handle value: creation order
    std::map<std::wstring, std::shared_ptr<WindowClass>> classes;  // by folded name
    ATOM nextAtom = 0xC000;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    std::unordered_map<UINT_PTR, std::shared_ptr<Menu>> menus;
    UINT_PTR nextHandle = 0x10010;
    HWND foreground = nullptr;
    std::vector<Monitor> monitors;
    ColorScheme scheme = ColorScheme::Light;
    std::set<DWORD> unsupportedFrameAttributes;
};

State& GlobalState();
using Lock = std::unique_lock<std::mutex>;

// ---- Lookups (lock held) ----
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name);
std::shared_ptr<Window> FindWindowLocked(HWND window);
std::shared_ptr<ThreadQueue> FindQueueLocked(DWORD threadId);
// The calling thread's queue, created on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
std::wstring FoldClassName(std::wstring_view name);
HWND RootLocked(HWND window);
bool IsDescendantLocked(HWND ancestor, HWND window);
// Screen coordinates of the window's client origin.
POINT ClientOriginLocked(const Window& window);
RECT ScreenRectLocked(const Window& window);
WindowDescription DescribeLocked(const Window& window);
// Effective enabled state for input: the window and all its ancestors are enabled.
bool AcceptsInputLocked(HWND window);

// ---- Delivery ----
// Runs the window procedure on the calling thread (which must own the window).
LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Same thread: the window procedure at once; another thread: queued as a notification.
LRESULT Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Runs `task` on the thread that owns `window`: at once when that is the calling thread.
void RunOnWindowThread(HWND window, std::function<void()> task);
// Queues a message as input (presenter) with the wake bits of its kind.
bool PostInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Wakes threads waiting for messages (call without the lock).
void WakeWaiters();
// Sets the wake bits of the queue for a new arrival (lock held).
void MarkArrival(ThreadQueue& queue, DWORD bits);

// ---- Geometry ----
inline LONG Width(const RECT& rect) { return rect.right - rect.left; }
inline LONG Height(const RECT& rect) { return rect.bottom - rect.top; }
RECT FrameThickness(DWORD style, DWORD exStyle, UINT dpi);
int MetricForDpi(int index, UINT dpi);
// What WM_GETMINMAXINFO starts from for a window at `dpi` (call without the lock).
MINMAXINFO DefaultMinMaxInfo(UINT dpi);
// The window's rectangle for the monitor question: a minimized window still belongs where it
// will be restored.
RECT PlaceRectLocked(const Window& window);
const Monitor* MonitorForRectLocked(const RECT& rect, DWORD flags);
const Monitor* MonitorByHandleLocked(HMONITOR monitor);
void EnsureMonitorsLocked();
// Minimized/maximized handling and WM_WINDOWPOSCHANGED/WM_SIZE/WM_MOVE for a move.
BOOL SetWindowPosInternal(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
void SetWindowDpiInternal(HWND window, UINT dpi);

// Runs `task` on the thread `threadId` the next time it looks at its queue.
bool QueueTask(DWORD threadId, std::function<void()> task);
// Runs `task` on the thread that owns `window` and waits for it, handling messages sent to the
// calling thread meanwhile, as SendMessageW does. False when the window or its thread is gone.
bool RunOnWindowThreadAndWait(HWND window, const std::function<void()>& task);

// ---- Activation ----
// Makes `window` (a top-level window of thread `threadId`, or none) the active window of that
// thread and, when not none, the foreground window. Messages to other threads are queued.
void Activate(HWND window, DWORD threadId, WORD how);
// Called on the window's thread before it is hidden, minimized or destroyed: activation passes
// to its owner (when it can take it) and the focus leaves it.
void ReleaseActivation(HWND window);

// ---- Presenter ----
template <class Notify>
void TellPresenter(Notify notify) {
    auto presenter = CurrentPresenter();
    if (presenter) notify(*presenter);
}

// ---- Menus ----
HMENU CreateSystemMenuLocked(HWND window);
void DestroyMenuLocked(HMENU menu);
// True when the window's system menu offers the command (absent menu: yes).
bool SystemCommandAllowedLocked(const Window& window, UINT command);

// ---- Painting ----
void InvalidateLocked(Window& window, bool erase);

}  // namespace platform::windowing::detail
