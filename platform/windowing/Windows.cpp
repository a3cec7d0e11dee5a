// Creating and destroying windows; their hierarchy, longs, texts and properties.
#include <algorithm>
#include <cstring>

#include <unistd.h>

#include <errhandlingapi.h>
#include <processthreadsapi.h>

#include "kernel/SwallowedFailure.h"
#include "windowing/WindowSystem.h"

using namespace platform::windowing;
using namespace platform::windowing::detail;

namespace {

// Creates and destroys windows as records in one shared table, and answers questions about their
// hierarchy, longs, texts and properties from it. Creation registers the record first and then
// walks the window procedure through its creation messages; destruction runs the other way, from
// owned windows to the tree of children, and drops each record last. The lock is a plain mutex
// that cannot be taken twice, so code that calls a procedure or the presenter copies what it needs
// under the lock, releases it, and looks the handle up again afterwards, because the call may have
// destroyed the window.
struct Placement {
    RECT rect;
    UINT dpi;
    HMONITOR monitor;
};

// Where a new window goes when it does not say: top-level windows take three quarters of the
// primary work area, centred on it (a presenter with a window manager lets it place them);
// child windows start empty at the origin.
Placement PlaceLocked(const Window* parent, bool child, int x, int y, int width, int height) {
    auto& state = GlobalState();
    EnsureMonitorsLocked();
    if (child) {
        // A default x or width decides for its partner as well: y or height is then ignored,
        // whatever the caller passed.
        if (x == CW_USEDEFAULT) x = y = 0;
        if (width == CW_USEDEFAULT) width = height = 0;
        // A child takes its DPI from its parent and has no monitor of its own; only top-level
        // windows record one.
        return {{x, y, x + width, y + height}, parent ? parent->dpi : 96u, nullptr};
    }
    // front() needs a list that is not empty, so EnsureMonitorsLocked has to run before this line.
    const RECT& work = state.monitors.front().settings.workArea;
    if (width == CW_USEDEFAULT) {
        // For a work area of 1920 by 1040 at the origin this gives 1440 by 780, and the centring
        // below then gives x = 240 and y = 130. The size must be settled first, since the centring
        // subtracts it.
        width = (work.right - work.left) * 3 / 4;
        height = (work.bottom - work.top) * 3 / 4;
    }
    if (x == CW_USEDEFAULT) {
        x = work.left + ((work.right - work.left) - width) / 2;
        y = work.top + ((work.bottom - work.top) - height) / 2;
    }
    RECT rect{x, y, x + width, y + height};
    // The DPI follows from where the rectangle lies, so it can only be chosen once the position is
    // final. Without a monitor the window falls back to 96.
    const Monitor* monitor = MonitorForRectLocked(rect, MONITOR_DEFAULTTOPRIMARY);
    return {rect, monitor ? monitor->settings.dpi : 96u, monitor ? monitor->handle : nullptr};
}

// Takes the window out of every table; the caller tells the presenter.
void RemoveLocked(Window& window) {
    auto& state = GlobalState();
    // The caller must hold its own shared_ptr to the window: the erase at the end drops the
    // table's reference, and `window` would dangle without another one.
    if (auto parent = FindWindowLocked(window.parent)) std::erase(parent->children, window.handle);
    // Windows still owned by this one lose their owner, so no record keeps a handle that no longer
    // resolves.
    for (auto& [value, other] : state.windows)
        if (other->owner == window.handle) other->owner = nullptr;
    // Timers, active window and focus live in the queue of the owning thread, which may have none
    // any more.
    if (auto queue = FindQueueLocked(window.threadId)) {
        std::erase_if(queue->timers, [&](const Timer& timer) { return timer.window == window.handle; });
        if (queue->active == window.handle) queue->active = nullptr;
        if (queue->focus == window.handle) queue->focus = nullptr;
    }
    if (state.foreground == window.handle) state.foreground = nullptr;
    if (window.systemMenu) DestroyMenuLocked(window.systemMenu);
    window.windowClass->windows--;
    state.windows.erase(reinterpret_cast<UINT_PTR>(window.handle));
}

// Removing a handle that is already gone does nothing, so callers can use it as a last resort, and
// the presenter hears of each removal once. It is told after the inner block has released the
// lock.
void Remove(HWND handle) {
    {
        Lock lock(GlobalState().mutex);
        auto window = FindWindowLocked(handle);
        if (!window) return;
        RemoveLocked(*window);
    }
    TellPresenter([&](Presenter& p) { p.WindowDestroyed(handle); });
}

// Runs every step even when one throws, and rethrows the first failure at the end.
class Steps {
public:
    // Catches whatever the step throws, so that cleanup continues with the next one. If WM_DESTROY
    // and WM_NCDESTROY both throw, the exception from WM_DESTROY is the one kept.
    template <class Step>
    void Run(Step step) {
        try {
            step();
        } catch (...) {
            if (!error_) error_ = std::current_exception();
        }
    }
    // Without this call the stored failure is dropped silently, which the refusal path of
    // CreateWindowExW relies on.
    void Finish() {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::exception_ptr error_;
};

// WM_DESTROY to the window, then its children as they go, then WM_NCDESTROY once they are gone.
void DestroyTree(HWND handle, Steps& steps) {
    // Filled only after WM_DESTROY has been handled, because the handler may itself create or
    // destroy children. The copy is needed since each child erases itself from its parent's list
    // as it goes.
    std::vector<HWND> children;
    {
        Lock lock(GlobalState().mutex);
        auto window = FindWindowLocked(handle);
        if (!window) return;
        // Marks children too, so a handler that calls DestroyWindow on a window already being torn
        // down gets TRUE at once instead of starting a second teardown.
        window->destroying = true;
    }
    steps.Run([&] { CallWindowProcedure(handle, WM_DESTROY, 0, 0); });
    {
        Lock lock(GlobalState().mutex);
        if (auto window = FindWindowLocked(handle)) children = window->children;
    }
    // A child that an earlier sibling's handler has destroyed is no longer found, and the
    // recursion returns at once for it.
    for (HWND child : children) DestroyTree(child, steps);
    steps.Run([&] { CallWindowProcedure(handle, WM_NCDESTROY, 0, 0); });
    // The record outlives WM_NCDESTROY, so the handler can still read its user data and extra
    // bytes; only then does the handle become invalid.
    Remove(handle);
}

// `index` is a byte offset, and the whole LONG_PTR must fit. With 16 extra bytes and 8-byte
// values, 8 is accepted (8 + 8 = 16) and 9 is refused. The reference points into the record, so it
// is valid only while the lock is held. A refused index yields a zero placeholder, which callers
// must not write to.
LONG_PTR& ExtraSlot(Window& window, int index, bool& ok) {
    static thread_local LONG_PTR none;
    ok = index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= window.extra.size();
    if (!ok) return none;
    return *reinterpret_cast<LONG_PTR*>(window.extra.data() + index);
}

// Integer atoms and strings share one key space: atom 5 becomes "#5", while a string is folded as
// class names are. Setting, reading and removing must all go through here to find the same entry.
std::wstring PropertyKey(LPCWSTR name) {
    if (IS_INTRESOURCE(name)) return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name));
    return FoldClassName(name);
}

}  // namespace

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    auto& state = GlobalState();
    // Makes sure the creating thread has a queue; its id ties the window to this thread for good.
    auto queue = CurrentQueue();
    HWND handle;
    CREATESTRUCTW create{};
    WindowDescription description;
    // The caller's style is kept apart because the visible, minimized and maximized bits are
    // stripped from `style` below, yet decide at the end how the window is shown.
    DWORD requestedStyle = style;
    bool child = (style & WS_CHILD) != 0;
    try {
        Lock lock(state.mutex);
        auto windowClass = FindClassLocked(className);
        if (!windowClass) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // A message-only window is treated as one without a parent. Together with WS_CHILD it
        // therefore fails below like any child without a parent.
        if (parent == HWND_MESSAGE) parent = nullptr;
        std::shared_ptr<Window> parentWindow;
        if (parent) {
            parentWindow = FindWindowLocked(parent);
            if (!parentWindow) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        } else if (child) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        auto window = std::make_shared<Window>();
        // Handle values only count up, which makes the table's order by value the creation order
        // that GetWindow depends on, and keeps an old handle from matching a newer window.
        handle = reinterpret_cast<HWND>(state.nextHandle);
        state.nextHandle += 4;
        window->handle = handle;
        window->threadId = queue->threadId;
        window->windowClass = windowClass;
        window->procedure = windowClass->procedure;
        window->instance = instance;
        window->extra.assign(static_cast<std::size_t>(windowClass->windowExtra), 0);
        // The record starts hidden and restored, since ShowWindow makes the actual transition once
        // the creation messages have succeeded.
        style &= ~static_cast<DWORD>(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
        if (!child) {
            // Overlapped windows always have a caption, and frames drawn on them an edge.
            if (!(style & WS_POPUP)) style |= WS_CAPTION | WS_CLIPSIBLINGS;
            if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_THICKFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
                exStyle |= WS_EX_WINDOWEDGE;
            // An owner is always a top-level window: when the caller passes a child as parent, the
            // window that child belongs to becomes the owner.
            window->owner = parentWindow ? RootLocked(parent) : nullptr;
        } else {
            window->parent = parent;
            // For a child the menu argument carries its id. For a top-level window it is only
            // passed on in the CREATESTRUCTW.
            window->id = reinterpret_cast<LONG_PTR>(menu);
        }
        window->style = style;
        window->exStyle = exStyle;
        Placement placement = PlaceLocked(parentWindow.get(), child, x, y, width, height);
        window->rect = window->normal = placement.rect;
        window->dpi = placement.dpi;
        window->monitor = placement.monitor;
        window->frame = FrameThickness(style, exStyle, window->dpi);
        // Newest first, the same order in which GetWindow lists top-level windows.
        if (parentWindow && child) parentWindow->children.insert(parentWindow->children.begin(), handle);
        windowClass->windows++;
        state.windows.emplace(reinterpret_cast<UINT_PTR>(handle), window);
        // Copied under the lock so that the presenter can be told after it is released. From here
        // on the handle is visible to every thread, although WM_NCCREATE has not been sent yet.
        description = DescribeLocked(*window);
        // `x` still holds the caller's value here, because PlaceLocked changed only its own copy.
        description.defaultPosition = !child && x == CW_USEDEFAULT;
        // The fields follow the order of CREATESTRUCTW, with height before width and top before
        // left. The style is the requested one, so the window procedure sees WS_VISIBLE although
        // the record does not have it yet.
        create = {param,
                  instance,
                  menu,
                  parent,
                  static_cast<int>(placement.rect.bottom - placement.rect.top),
                  static_cast<int>(placement.rect.right - placement.rect.left),
                  static_cast<int>(placement.rect.top),
                  static_cast<int>(placement.rect.left),
                  static_cast<LONG>(requestedStyle),
                  windowName,
                  className,
                  exStyle};
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    TellPresenter([&](Presenter& p) { p.WindowCreated(description); });

    DWORD errorBefore = GetLastError();
    // Cleared so that `refuse` can tell whether a window procedure set an error of its own. The
    // caller's value is put back only when creation succeeds.
    SetLastError(0);
    // `destroyed` says whether the record is already gone. If not, the window was turned down
    // before WM_CREATE, so it gets WM_NCDESTROY without WM_DESTROY. A throw from that handler is
    // swallowed, so the record is removed in any case.
    auto refuse = [&](bool destroyed) -> HWND {
        if (!destroyed) {
            Steps steps;
            steps.Run([&] { CallWindowProcedure(handle, WM_NCDESTROY, 0, 0); });
            Remove(handle);
        }
        // A refused creation must never read as success to a caller that reports the last error.
        if (GetLastError() == 0) SetLastError(ERROR_FUNCTION_FAILED);
        return nullptr;
    };
    try {
        // Tests `style` as well as the requested one, because an overlapped window may have
        // received its caption only above.
        if (!child && ((create.style & WS_THICKFRAME) || (style & WS_CAPTION) == WS_CAPTION)) {
            // The first size already keeps to the window's limits.
            MINMAXINFO limits = DefaultMinMaxInfo(GetDpiForWindow(handle));
            CallWindowProcedure(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
            Lock lock(state.mutex);
            // Looked up again because the WM_GETMINMAXINFO handler ran without the lock and may
            // have destroyed the window.
            if (auto window = FindWindowLocked(handle)) {
                RECT& rect = window->rect;
                // std::clamp needs a lower bound no greater than the upper one, so the minimum
                // wins when a handler reports them crossed: with minimum 200 and maximum 150, the
                // width becomes 200. The top left corner stays put.
                rect.right = rect.left + std::clamp<LONG>(rect.right - rect.left, limits.ptMinTrackSize.x,
                                                          std::max(limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x));
                rect.bottom = rect.top + std::clamp<LONG>(rect.bottom - rect.top, limits.ptMinTrackSize.y,
                                                          std::max(limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y));
                window->normal = rect;
                // WM_NCCREATE and WM_CREATE must report the size after limiting, not the one first
                // asked for.
                create.cx = static_cast<int>(rect.right - rect.left);
                create.cy = static_cast<int>(rect.bottom - rect.top);
            }
        }
        if (!CallWindowProcedure(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) return refuse(false);
        // A handler may destroy its own window and still return success, so existence is checked
        // after each of the two creation messages and once more at the end.
        if (!IsWindow(handle)) return refuse(true);
        if (CallWindowProcedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
            // The window has seen WM_CREATE, so it gets the full teardown including WM_DESTROY,
            // unlike a refusal at WM_NCCREATE.
            DestroyWindow(handle);
            return refuse(true);
        }
        if (!IsWindow(handle)) return refuse(true);
        RECT client{};
        GetClientRect(handle, &client);
        CallWindowProcedure(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
        POINT origin{};
        {
            Lock lock(state.mutex);
            if (auto window = FindWindowLocked(handle)) {
                // WM_MOVE carries the client origin: in screen coordinates for a top-level window,
                // relative to the parent's client area for a child. With the parent's origin at
                // (100, 130) and the child's at (110, 150), the child is told (10, 20).
                origin = ClientOriginLocked(*window);
                if (child)
                    if (auto parentWindow = FindWindowLocked(window->parent)) {
                        POINT parentOrigin = ClientOriginLocked(*parentWindow);
                        origin.x -= parentOrigin.x;
                        origin.y -= parentOrigin.y;
                    }
            }
        }
        CallWindowProcedure(handle, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
        if (requestedStyle & WS_VISIBLE) {
            // Maximized wins when both bits are requested. A child is shown without being
            // activated.
            int show = (requestedStyle & WS_MAXIMIZE)   ? SW_SHOWMAXIMIZED
                       : (requestedStyle & WS_MINIMIZE) ? SW_SHOWMINIMIZED
                       : child                          ? SW_SHOWNA
                                                        : SW_SHOW;
            ShowWindow(handle, show);
        }
    } catch (...) {
        // An exception from a window procedure reaches the caller, but must not leave a
        // half-created window behind. Remove covers the case where DestroyWindow itself stopped
        // early, and does nothing otherwise.
        if (IsWindow(handle)) {
            try {
                DestroyWindow(handle);
            } catch (...) {
                platform::TraceSwallowed("destroying a window whose creation failed");
            }
            Remove(handle);
        }
        throw;
    }
    if (!IsWindow(handle)) return refuse(true);
    SetLastError(errorBefore);
    return handle;
}

BOOL DestroyWindow(HWND handle) {
    auto& state = GlobalState();
    std::vector<HWND> ownedHere;
    std::vector<HWND> ownedElsewhere;
    {
        Lock lock(state.mutex);
        auto window = FindWindowLocked(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Only the owning thread may destroy a window, because the teardown calls its procedure
        // directly on the calling thread.
        if (window->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Reached when a handler calls DestroyWindow again during the teardown; the outer call
        // finishes the work.
        if (window->destroying) return TRUE;
        window->destroying = true;
        // Owned windows are only collected here, since destroying them needs the lock released and
        // changes the table being walked.
        for (auto& [value, other] : state.windows) {
            if (other->owner != handle || (other->style & WS_CHILD)) continue;
            if (other->threadId == window->threadId) {
                ownedHere.push_back(other->handle);
            } else {
                // It cannot outlive its owner; its own thread destroys it.
                other->owner = nullptr;
                ownedElsewhere.push_back(other->handle);
            }
        }
    }
    Steps steps;
    // The task is handed to the other thread and may run after this window is gone, which is why
    // the owner link was cut under the lock.
    for (HWND owned : ownedElsewhere) RunOnWindowThread(owned, [owned] { DestroyWindow(owned); });
    // Owned windows go before their owner, so their handlers can still reach it. One that throws
    // does not keep the rest from being destroyed.
    for (HWND owned : ownedHere) steps.Run([&] { DestroyWindow(owned); });
    bool visible = false;
    {
        Lock lock(state.mutex);
        if (auto window = FindWindowLocked(handle)) {
            visible = (window->style & WS_VISIBLE) != 0;
            // Hidden before any destroy message is sent, so handlers that query the style already
            // see an invisible window.
            window->style &= ~static_cast<DWORD>(WS_VISIBLE);
        }
    }
    if (visible) TellPresenter([&](Presenter& p) { p.WindowShown(handle, false, false, false); });
    // Has to come before DestroyTree, while the record and its owner link still exist for passing
    // the activation on.
    steps.Run([&] { ReleaseActivation(handle); });
    DestroyTree(handle, steps);
    // A handler's exception surfaces only now, when the whole tree has been taken out of the
    // tables.
    steps.Finish();
    return TRUE;
}

// Takes the lock itself, so it must not be called by code that holds it; such code uses
// FindWindowLocked. The answer can be outdated as soon as it returns when another thread owns the
// window.
BOOL IsWindow(HWND window) noexcept {
    Lock lock(GlobalState().mutex);
    return FindWindowLocked(window) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Written only on success; for an unknown window the caller's variable keeps its old value.
    if (processId) *processId = static_cast<DWORD>(getpid());  // every window belongs to this process
    return found->threadId;
}

HWND GetParent(HWND window) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (found->style & WS_CHILD) return found->parent;
    // An overlapped window may have an owner, yet gets null here; GetWindow with GW_OWNER or
    // GWLP_HWNDPARENT does return it.
    return (found->style & WS_POPUP) ? found->owner : nullptr;
}

HWND GetAncestor(HWND window, UINT flags) noexcept {
    auto& state = GlobalState();
    Lock lock(state.mutex);
    auto found = FindWindowLocked(window);
    if (!found) return nullptr;
    switch (flags) {
    case GA_PARENT: return (found->style & WS_CHILD) ? found->parent : nullptr;
    case GA_ROOT: return RootLocked(window);
    case GA_ROOTOWNER: {
        // Follows GetParent: owners count only for pop-up windows.
        HWND current = RootLocked(window);
        for (;;) {
            auto record = FindWindowLocked(current);
            if (!record || !(record->style & WS_POPUP) || !record->owner) return current;
            // Each round steps to the owner's top-level window and stops at the first one that is
            // not a pop-up or has no owner. For a pop-up owned by a pop-up owned by a main window,
            // the main window is the result.
            current = RootLocked(record->owner);
        }
    }
    default: return nullptr;
    }
}

HWND GetWindow(HWND window, UINT command) noexcept {
    auto& state = GlobalState();
    Lock lock(state.mutex);
    auto found = FindWindowLocked(window);
    if (!found) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Returns a copy, newest first in both cases. Top-level windows created as A, B, C are listed
    // C, B, A, so GW_HWNDNEXT of C is B and that of A is null. The order reflects creation, not
    // activation.
    auto siblings = [&]() -> std::vector<HWND> {
        if ((found->style & WS_CHILD) && found->parent) {
            if (auto parent = FindWindowLocked(found->parent)) return parent->children;
            return {};
        }
        std::vector<HWND> tops;
        for (auto it = state.windows.rbegin(); it != state.windows.rend(); ++it)
            if (!(it->second->style & WS_CHILD)) tops.push_back(it->second->handle);
        return tops;
    };
    switch (command) {
    case GW_OWNER: return (found->style & WS_CHILD) ? nullptr : found->owner;
    case GW_CHILD: return found->children.empty() ? nullptr : found->children.front();
    case GW_HWNDFIRST:
    case GW_HWNDLAST: {
        auto list = siblings();
        if (list.empty()) return nullptr;
        return command == GW_HWNDFIRST ? list.front() : list.back();
    }
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
        auto list = siblings();
        auto position = std::find(list.begin(), list.end(), window);
        if (position == list.end()) return nullptr;
        if (command == GW_HWNDNEXT) return position + 1 == list.end() ? nullptr : *(position + 1);
        return position == list.begin() ? nullptr : *(position - 1);
    }
    case GW_ENABLEDPOPUP:
        // Walks forward, so the oldest owned window that is both visible and enabled is chosen.
        for (auto& [value, other] : state.windows)
            if (other->owner == window && !(other->style & (WS_CHILD | WS_DISABLED)) && (other->style & WS_VISIBLE))
                return other->handle;
        return nullptr;
    default: SetLastError(ERROR_INVALID_GW_COMMAND); return nullptr;
    }
}

BOOL IsChild(HWND parent, HWND window) noexcept {
    Lock lock(GlobalState().mutex);
    return IsDescendantLocked(parent, window) ? TRUE : FALSE;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case GWL_STYLE: return static_cast<LONG_PTR>(found->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(found->exStyle);
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(found->procedure);
    case GWLP_USERDATA: return found->userData;
    case GWLP_ID: return found->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(found->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((found->style & WS_CHILD) ? found->parent : found->owner);
    // The named indexes are negative, so what lands here is a byte offset into the extra bytes, or
    // an unknown index that ExtraSlot refuses.
    default: {
        bool ok;
        LONG_PTR value = ExtraSlot(*found, index, ok);
        if (!ok) SetLastError(ERROR_INVALID_INDEX);
        return value;
    }
    }
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    auto& state = GlobalState();
    // Style changes are split off because they send messages and tell the presenter, which needs
    // the lock released in between; the other indexes are a plain exchange under one lock.
    if (index == GWL_STYLE || index == GWL_EXSTYLE) {
        DWORD old;
        bool sameThread;
        {
            Lock lock(state.mutex);
            auto found = FindWindowLocked(window);
            if (!found) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            old = index == GWL_STYLE ? found->style : found->exStyle;
            sameThread = found->threadId == GetCurrentThreadId();
        }
        // The WM_STYLECHANGING handler gets a pointer to this and may alter styleNew, so the value
        // stored below is read from here and not from `value`. For a window of another thread both
        // style messages are left out.
        STYLESTRUCT change{old, static_cast<DWORD>(value)};
        if (sameThread)
            CallWindowProcedure(window, WM_STYLECHANGING, static_cast<WPARAM>(index),
                                reinterpret_cast<LPARAM>(&change));
        DWORD style, exStyle;
        bool enabledChanged;
        {
            Lock lock(state.mutex);
            auto found = FindWindowLocked(window);
            // The WM_STYLECHANGING handler may have destroyed the window.
            if (!found) return 0;
            DWORD& target = index == GWL_STYLE ? found->style : found->exStyle;
            // The XOR leaves only the bits that differ, so WindowEnabled is reported just when
            // WS_DISABLED really flips. It must be computed before the new style is stored.
            enabledChanged = index == GWL_STYLE && ((target ^ change.styleNew) & WS_DISABLED);
            target = change.styleNew;
            style = found->style;
            exStyle = found->exStyle;
        }
        if (sameThread)
            CallWindowProcedure(window, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
        TellPresenter([&](Presenter& p) { p.WindowStyleChanged(window, style, exStyle); });
        if (enabledChanged) TellPresenter([&](Presenter& p) { p.WindowEnabled(window, !(style & WS_DISABLED)); });
        return static_cast<LONG_PTR>(old);
    }
    Lock lock(state.mutex);
    auto found = FindWindowLocked(window);
    if (!found) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    switch (index) {
    case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(found->procedure);
        found->procedure = reinterpret_cast<WNDPROC>(value);
        break;
    case GWLP_USERDATA:
        old = found->userData;
        found->userData = value;
        break;
    case GWLP_ID:
        old = found->id;
        found->id = value;
        break;
    case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(found->instance);
        found->instance = reinterpret_cast<HINSTANCE>(value);
        break;
    case GWLP_HWNDPARENT:
        // For top-level windows this index means the owner; a child's parent cannot be changed
        // through it.
        if (found->style & WS_CHILD) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        old = reinterpret_cast<LONG_PTR>(found->owner);
        // As at creation, the owner is raised to its top-level window, and zero clears it.
        found->owner = value ? RootLocked(reinterpret_cast<HWND>(value)) : nullptr;
        break;
    default: {
        bool ok;
        LONG_PTR& slot = ExtraSlot(*found, index, ok);
        if (!ok) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        old = slot;
        slot = value;
    }
    }
    return old;
}

LONG GetWindowLongW(HWND window, int index) noexcept { return static_cast<LONG>(GetWindowLongPtrW(window, index)); }

LONG SetWindowLongW(HWND window, int index, LONG value) {
    // Styles are widened without their sign: WS_POPUP is 0x80000000, a negative LONG, and would
    // otherwise fill the upper half of a 64-bit value with ones. Other values keep their sign, so
    // -1 stays -1.
    LONG_PTR wide = (index == GWL_STYLE || index == GWL_EXSTYLE) ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                                                                 : static_cast<LONG_PTR>(value);
    return static_cast<LONG>(SetWindowLongPtrW(window, index, wide));
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The change goes through the window procedure, so unlike reading a text, setting one on
    // another thread's window waits for that thread.
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

namespace {

// Checks the thread and copies the text under one lock. False also covers a window that no longer
// exists, and `text` is left untouched then.
bool OnOtherThread(HWND window, std::wstring* text) {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found) return false;
    if (found->threadId == GetCurrentThreadId()) return false;
    *text = found->text;
    return true;
}

}  // namespace

int GetWindowTextW(HWND window, LPWSTR text, int maxCount) {
    if (!text || maxCount <= 0) return 0;
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        text[0] = 0;
        return 0;
    }
    // Another thread's window answers from what it holds, so that asking never waits for it.
    std::wstring current;
    if (OnOtherThread(window, &current)) {
        // One place is kept for the terminator: a buffer of 6 and the text "Settings" give "Setti"
        // and a result of 5. With a buffer of 1 only the terminator is written.
        int count = std::min<int>(maxCount - 1, static_cast<int>(current.size()));
        std::memcpy(text, current.data(), static_cast<std::size_t>(count) * sizeof(wchar_t));
        text[count] = 0;
        return count;
    }
    return static_cast<int>(
        SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND window) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::wstring current;
    // Like GetWindowTextW, answers from the record for another thread's window, so a busy thread
    // cannot block the caller.
    if (OnOtherThread(window, &current)) return static_cast<int>(current.size());
    return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetPropW(HWND window, LPCWSTR name, HANDLE data) noexcept {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        Lock lock(GlobalState().mutex);
        auto found = FindWindowLocked(window);
        if (!found) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        std::wstring key = PropertyKey(name);
        for (auto& [existing, value] : found->properties) {
            if (existing == key) {
                // Setting a name again replaces its value, so each key occurs once in the list and
                // RemovePropW can stop at the first match. The old handle is not released.
                value = data;
                return TRUE;
            }
        }
        found->properties.emplace_back(std::move(key), data);
        return TRUE;
    } catch (...) {
        // Building the key or growing the list can throw, and an exception leaving a noexcept
        // function would end the process.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

HANDLE GetPropW(HWND window, LPCWSTR name) noexcept {
    if (!name) return nullptr;
    try {
        Lock lock(GlobalState().mutex);
        auto found = FindWindowLocked(window);
        // A missing window gives the same null as a missing property, without setting the last
        // error.
        if (!found) return nullptr;
        std::wstring key = PropertyKey(name);
        for (auto& [existing, value] : found->properties)
            if (existing == key) return value;
    } catch (...) {
        platform::TraceSwallowed("reading a window property");
    }
    return nullptr;
}

HANDLE RemovePropW(HWND window, LPCWSTR name) noexcept {
    if (!name) return nullptr;
    try {
        Lock lock(GlobalState().mutex);
        auto found = FindWindowLocked(window);
        if (!found) return nullptr;
        std::wstring key = PropertyKey(name);
        for (auto it = found->properties.begin(); it != found->properties.end(); ++it) {
            if (it->first == key) {
                // Read before the erase invalidates the iterator. The handle goes back to the
                // caller, who has to release what it refers to; nothing here does.
                HANDLE value = it->second;
                found->properties.erase(it);
                return value;
            }
        }
    } catch (...) {
        platform::TraceSwallowed("removing a window property");
    }
    return nullptr;
}
