// The control's own window inside its host window, and the queue of work that runs as its
// messages.
#include <mutex>

#include <errhandlingapi.h>

#include "rdp/ControlWindow.h"
#include "rdp/RdpControl.h"
#include "rdp/ScreenSource.h"

namespace platform::rdp {

namespace {

// Carries no data: each message announces one item waiting in the mailbox.
constexpr UINT MailMessage = WM_USER + 1;
// Offset of the control's pointer in the window's extra bytes, which cbWndExtra reserves at
// registration.
constexpr int ControlSlot = 0;

RdpControl* ControlOf(HWND window) noexcept {
    return reinterpret_cast<RdpControl*>(GetWindowLongPtrW(window, ControlSlot));
}

LRESULT CALLBACK ControlWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE: {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        // The creator hands the control over as the creation parameter. Messages that arrive
        // before this one find zero in the slot, hence the null checks below. DefWindowProcW must
        // still see the message, or creation would stop.
        SetWindowLongPtrW(window, ControlSlot, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        break;
    }
    case MailMessage: {
        RdpControl* control = ControlOf(window);
        // The item may let the container release the control: it lives until the item is done.
        if (control && control->TryAddRef()) {
            control->RunMailItem();
            control->Release();
        }
        return 0;
    }
    case ControlGestureMessage: {
        RdpControl* control = ControlOf(window);
        if (control && control->TryAddRef()) {
            control->Gesture(static_cast<ControlGesture>(wParam));
            control->Release();
        }
        return 0;
    }
    // Claims the background is already erased, so the system paints none.
    case WM_ERASEBKGND: return 1;
    case WM_DESTROY:
        // The control is told while the slot still leads to it; clearing the slot afterwards keeps
        // later messages from reaching it.
        if (RdpControl* control = ControlOf(window)) control->WindowDestroyed(window);
        SetWindowLongPtrW(window, ControlSlot, 0);
        return 0;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

BOOL RegisterControlWindowClass() noexcept {
    // Never destroyed: threads still running while the process exits use it.
    static std::mutex& mutex = *new std::mutex;
    // Makes the lookup and the registration one step. Otherwise two threads could both find the
    // class missing, and the second registration would fail.
    std::lock_guard lock(mutex);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(nullptr, ControlWindowClassName, &existing)) return TRUE;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = ControlWindowProcedure;
    windowClass.cbWndExtra = sizeof(LONG_PTR);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = ControlWindowClassName;
    return RegisterClassExW(&windowClass) != 0;
}

// The item is queued before its message is posted, under one lock, so the message cannot find the
// queue without it. If posting fails, the lock guarantees that the last item is still this one.
// False means the item will not run.
bool ControlMailbox::Post(Item item) {
    std::lock_guard lock(mutex_);
    if (!window_) return false;
    items_.push_back(std::move(item));
    if (PostMessageW(window_, MailMessage, 0, 0)) return true;
    items_.pop_back();
    return false;
}

// Hands the item out instead of running it under the lock: an item that posts another would
// otherwise deadlock.
std::optional<ControlMailbox::Item> ControlMailbox::Take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
}

// Items still queued are announced again to the new window. Those that could not be announced are
// dropped: with five queued and the third post failing, two stay.
void ControlMailbox::Attach(HWND window) {
    std::lock_guard lock(mutex_);
    window_ = window;
    std::size_t announced = 0;
    for (; announced < items_.size(); ++announced)
        if (!PostMessageW(window_, MailMessage, 0, 0)) break;
    items_.resize(announced);
}

void ControlMailbox::Detach() {
    // Declared outside the locked block so that the items are destroyed after the mutex is free;
    // what they captured may do work of its own when released.
    std::deque<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
        dropped.swap(items_);
    }
}

}  // namespace platform::rdp
