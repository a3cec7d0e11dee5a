/*
 * Connects C++ window objects with window handles. CreateImpl registers the class if needed and
 * leaves the object in creatingWindow; the first message that CreateWindowExW sends then lets
 * WindowProc bind the two. After that WindowProc looks the object up by handle, and Dispatch
 * offers the message to ProcessWindowMessage before the base procedure gets it. WM_NCDESTROY
 * undoes the binding and ends with OnFinalMessage. The class table and the window table share one
 * lock, which is not held while handlers run.
 */
#include <atlwin.h>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <errhandlingapi.h>
#include <winerror.h>

namespace ATL {

namespace {

struct RegisteredClass {
    ATOM atom = 0;
    WNDPROC baseProcedure = nullptr;  // null: DefWindowProcW
};

std::mutex& RegistryLock() {
    // Never destroyed: threads still running while the process exits use it.
    static std::mutex& lock = *new std::mutex;
    return lock;
}

// To be used only with RegistryLock held, like BoundWindows. The transparent comparison lets a
// string_view be looked up without building a string.
std::map<std::wstring, RegisteredClass, std::less<>>& Classes() {
    static std::map<std::wstring, RegisteredClass, std::less<>> classes;
    return classes;
}

// Windows and the objects bound to them. An object can be destroyed on another thread than
// its window's, so the table is process-wide.
std::unordered_map<HWND, CWindowImplBase*>& BoundWindows() {
    static std::unordered_map<HWND, CWindowImplBase*> windows;
    return windows;
}

// The object whose window is being created on this thread: the window's first message binds
// the two.
thread_local CWindowImplBase* creatingWindow = nullptr;

// Null both for an unknown class and for one without a base class; callers then fall back to
// DefWindowProcW.
WNDPROC BaseProcedureOf(const wchar_t* className) {
    std::lock_guard guard(RegistryLock());
    auto found = Classes().find(std::wstring_view(className));
    return found == Classes().end() ? nullptr : found->second.baseProcedure;
}

WNDPROC BaseProcedureOfWindow(HWND window) {
    wchar_t name[256] = {};
    if (GetClassNameW(window, name, 256) == 0) return nullptr;
    return BaseProcedureOf(name);
}

CWindowImplBase* FindBound(HWND window) {
    std::lock_guard guard(RegistryLock());
    auto found = BoundWindows().find(window);
    return found == BoundWindows().end() ? nullptr : found->second;
}

void Bind(HWND window, CWindowImplBase* object) {
    std::lock_guard guard(RegistryLock());
    BoundWindows()[window] = object;
}

// Erases the entry only if it is still this object's: handle values are reused, and the same one
// may by now be bound to another object.
void Unbind(HWND window, const CWindowImplBase* object) noexcept {
    std::lock_guard guard(RegistryLock());
    auto found = BoundWindows().find(window);
    if (found != BoundWindows().end() && found->second == object) BoundWindows().erase(found);
}

}  // namespace

// Registers a class once per name. A later call with the same name returns the first atom and
// ignores the rest of info. Failure is 0 with the last error set.
ATOM RegisterWindowClass(const CWndClassInfo& info) noexcept {
    if (!info.className || !*info.className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        // Held from the lookup to the insertion, so two threads cannot register the same name. The
        // mutex is not recursive: BaseProcedureOf must not be called in here.
        std::lock_guard guard(RegistryLock());
        auto found = Classes().find(std::wstring_view(info.className));
        if (found != Classes().end()) return found->second.atom;

        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        RegisteredClass registered;
        if (info.baseClassName) {
            // Cleared first so that the check after the call can tell whether GetClassInfoExW gave
            // a reason of its own; only if not is the general one set.
            SetLastError(ERROR_SUCCESS);
            if (!GetClassInfoExW(nullptr, info.baseClassName, &windowClass)) {
                if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
                return 0;
            }
            // Saved before WindowProc takes its place below. The base's style, cursor, background
            // and extra bytes are kept, and its procedure still runs through DefWindowProc.
            registered.baseProcedure = windowClass.lpfnWndProc;
        } else {
            windowClass.style = info.style;
            windowClass.hCursor = info.cursor ? info.cursor : LoadCursorW(nullptr, IDC_ARROW);
            windowClass.hbrBackground = info.background;
        }
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &CWindowImplBase::WindowProc;
        // Null here matches the null instance that CreateImpl passes to CreateWindowExW.
        windowClass.hInstance = nullptr;
        windowClass.lpszClassName = info.className;
        windowClass.lpszMenuName = nullptr;
        registered.atom = RegisterClassExW(&windowClass);
        if (!registered.atom) return 0;
        Classes().emplace(info.className, registered);
        return registered.atom;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

// Takes the object out of the table, so that messages still arriving for the window go to the base
// procedure instead of a dead object.
CWindowImplBase::~CWindowImplBase() {
    if (m_hWnd) Unbind(m_hWnd);
}

CWindowImplBase* CWindowImplBase::FromHandle(HWND window) noexcept {
    try {
        return FindBound(window);
    } catch (...) {
        return nullptr;
    }
}

HWND CWindowImplBase::CreateImpl(const CWndClassInfo& info, HWND parent, const RECT* rect, LPCWSTR windowName,
                                 DWORD style, DWORD exStyle, HMENU menu, LPVOID param) {
    if (m_hWnd) {
        SetLastError(ERROR_ALREADY_EXISTS);  // one object, one window
        return nullptr;
    }
    if (!RegisterWindowClass(info)) return nullptr;
    // Set before the window exists, because messages sent during creation already reach
    // DefWindowProc.
    baseProcedure_ = BaseProcedureOf(info.className);

    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, width = CW_USEDEFAULT, height = CW_USEDEFAULT;
    if (rect) {
        // A RECT holds edges, not a size: left 100 and right 500 give a width of 400. Without a
        // rect the system chooses.
        x = rect->left;
        y = rect->top;
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
    }

    // Puts the former value back on every way out. That keeps an enclosing creation intact, and
    // leaves no stale pointer when CreateWindowExW fails before sending a message.
    struct Restore {
        CWindowImplBase* previous;
        ~Restore() { creatingWindow = previous; }
    } restore{std::exchange(creatingWindow, this)};
    return CreateWindowExW(exStyle, info.className, windowName, style, x, y, width, height, parent, menu, nullptr,
                           param);
}

LRESULT CWindowImplBase::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (baseProcedure_) return CallWindowProcW(baseProcedure_, m_hWnd, message, wParam, lParam);
    return DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CALLBACK CWindowImplBase::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CWindowImplBase* object = FindBound(window);
    if (!object && creatingWindow) {
        // Emptied at once: windows that a handler creates while this one is still being created
        // must not be bound to the same object.
        object = std::exchange(creatingWindow, nullptr);
        object->m_hWnd = window;
        Bind(window, object);
    }
    if (!object) {
        // A window of the class that was not created through an object.
        if (WNDPROC base = BaseProcedureOfWindow(window)) return CallWindowProcW(base, window, message, wParam, lParam);
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return object->Dispatch(message, wParam, lParam);
}

LRESULT CWindowImplBase::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    // Copied, because m_hWnd may change while a handler runs.
    HWND window = m_hWnd;
    // Lives on this stack frame while currentMessage_ points at it. A handler that sends another
    // message to the same window nests, and each level puts the previous pointer back.
    MSG current{window, message, wParam, lParam, 0, {}};
    const bool last = message == WM_NCDESTROY;

    // Restores the state when a handler throws; the last message unbinds the object even then.
    struct Unwind {
        CWindowImplBase* object;
        HWND window;
        const MSG* previous;
        bool last;
        bool done = false;
        ~Unwind() {
            if (done) return;
            object->currentMessage_ = previous;
            if (last) object->Unbind(window);
        }
    } unwind{this, window, std::exchange(currentMessage_, &current), last};

    LRESULT result = 0;
    if (!ProcessWindowMessage(window, message, wParam, lParam, result)) result = DefWindowProc(message, wParam, lParam);

    // Set before OnFinalMessage, which may delete the object: the destructor of unwind then
    // touches nothing.
    unwind.done = true;
    currentMessage_ = unwind.previous;
    if (last) {
        // Unbound first, so that during OnFinalMessage m_hWnd is already null and a destructor
        // called from there has nothing left to undo.
        Unbind(window);
        OnFinalMessage(window);  // may delete the object: nothing may follow
    }
    return result;
}

void CWindowImplBase::Unbind(HWND window) noexcept {
    ::ATL::Unbind(window, this);
    // Left alone if the object has meanwhile taken another handle.
    if (m_hWnd == window) m_hWnd = nullptr;
}

}  // namespace ATL
