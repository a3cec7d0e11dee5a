// Brushes, device contexts and painting: enough for windows that fill their background.
#include <unordered_map>

#include <errhandlingapi.h>

#include "windowing/WindowSystem.h"

using namespace platform::windowing;
using namespace platform::windowing::detail;

namespace {

// Models brushes and device contexts as numbers in tables and records fills instead of drawing
// pixels. InvalidateRect marks a window and its thread's queue; on WM_PAINT, BeginPaint clears the
// marks, creates a device context and requests the erase. FillRect then turns the context into a
// window and the brush into a colour, and stores the result in the window's record; EndPaint drops
// the context. The tables have their own mutex, and code here that also needs the GlobalState
// mutex releases one before it takes the other.
constexpr UINT_PTR StockBase = 0x30000;
constexpr UINT_PTR StockCount = 6;
// Indexed by stock brush number. The last entry only fills the place of NULL_BRUSH, which
// BrushColor turns away before reading the table.
constexpr COLORREF StockColors[StockCount] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0};

struct GdiTables {
    std::mutex mutex;
    std::unordered_map<UINT_PTR, COLORREF> brushes;
    std::unordered_map<UINT_PTR, HWND> deviceContexts;
    // One counter serves both maps, so a brush and a device context never share a value. It starts
    // above the stock range, which keeps the range tests in BrushColor unambiguous.
    UINT_PTR next = 0x40000;
};

GdiTables& Gdi() {
    // Never deleted, so the tables can still be used while static objects are destroyed at exit.
    static GdiTables* tables = new GdiTables;
    return *tables;
}

// The colour a brush paints with; false for the null brush and for what is not a brush.
bool BrushColor(HBRUSH brush, COLORREF* color) {
    auto value = reinterpret_cast<UINT_PTR>(brush);
    if (value >= 1 && value <= 31) {  // a system colour index + 1, as classes give it
        *color = GetSysColor(static_cast<int>(value - 1));
        return true;
    }
    if (value >= StockBase && value < StockBase + StockCount) {
        if (value - StockBase == NULL_BRUSH) return false;
        *color = StockColors[value - StockBase];
        return true;
    }
    auto& gdi = Gdi();
    std::lock_guard lock(gdi.mutex);
    auto found = gdi.brushes.find(value);
    if (found == gdi.brushes.end()) return false;
    *color = found->second;
    return true;
}

HDC NewDeviceContext(HWND window) {
    auto& gdi = Gdi();
    std::lock_guard lock(gdi.mutex);
    UINT_PTR value = gdi.next;
    gdi.next += 4;
    gdi.deviceContexts.emplace(value, window);
    return reinterpret_cast<HDC>(value);
}

}  // namespace

namespace platform::windowing::detail {

// The caller holds the GlobalState mutex.
void InvalidateLocked(Window& window, bool erase) {
    window.needsPaint = true;
    // A pending erase survives a later call that does not ask for one; BeginPaint or ValidateRect
    // clears it.
    window.needsErase = window.needsErase || erase;
    if (auto queue = FindQueueLocked(window.threadId)) MarkArrival(*queue, QS_PAINT);
}

}  // namespace platform::windowing::detail

HGDIOBJ GetStockObject(int object) noexcept {
    if (object < 0 || static_cast<UINT_PTR>(object) >= StockCount) return nullptr;
    return reinterpret_cast<HGDIOBJ>(StockBase + static_cast<UINT_PTR>(object));
}

HBRUSH CreateSolidBrush(COLORREF color) noexcept {
    try {
        auto& gdi = Gdi();
        std::lock_guard lock(gdi.mutex);
        UINT_PTR value = gdi.next;
        gdi.next += 4;
        // Drops the top byte, so only the three colour channels are kept.
        gdi.brushes.emplace(value, color & 0x00FFFFFF);
        return reinterpret_cast<HBRUSH>(value);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Looks among brushes only: a device context handle gives FALSE, and so does a second delete of
// the same brush.
BOOL DeleteObject(HGDIOBJ object) noexcept {
    auto value = reinterpret_cast<UINT_PTR>(object);
    if (value >= StockBase && value < StockBase + StockCount) return TRUE;  // stock objects stay
    auto& gdi = Gdi();
    std::lock_guard lock(gdi.mutex);
    return gdi.brushes.erase(value) ? TRUE : FALSE;
}

DWORD GetSysColor(int index) noexcept {
    switch (index) {
    case COLOR_WINDOW: return 0xFFFFFF;
    case COLOR_WINDOWTEXT: return 0x000000;
    case COLOR_BTNFACE: return 0xF0F0F0;
    default: return 0xFFFFFF;
    }
}

HDC GetDC(HWND window) noexcept {
    // A null window is allowed, but a handle that names no window is not.
    if (window && !IsWindow(window)) return nullptr;
    try {
        return NewDeviceContext(window);
    } catch (...) {
        return nullptr;
    }
}

int ReleaseDC(HWND, HDC dc) noexcept {
    auto& gdi = Gdi();
    std::lock_guard lock(gdi.mutex);
    return gdi.deviceContexts.erase(reinterpret_cast<UINT_PTR>(dc)) ? 1 : 0;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept {
    if (!rect) return 0;
    HWND window;
    {
        auto& gdi = Gdi();
        std::lock_guard lock(gdi.mutex);
        auto found = gdi.deviceContexts.find(reinterpret_cast<UINT_PTR>(dc));
        if (found == gdi.deviceContexts.end()) return 0;
        window = found->second;
    }
    COLORREF color;
    // The null brush ends here with 0, and the last recorded fill stays unchanged.
    if (!BrushColor(brush, &color)) return 0;
    Lock lock(GlobalState().mutex);
    // Each fill replaces the one before it. The rectangle is stored as given, without clipping to
    // the client area.
    if (auto record = FindWindowLocked(window)) record->lastFill = Fill{*rect, color};
    return 1;
}

// The rectangle is ignored and the whole window is marked. A null window marks every window.
BOOL InvalidateRect(HWND window, const RECT*, BOOL erase) noexcept {
    std::vector<HWND> invalidated;
    {
        Lock lock(GlobalState().mutex);
        if (!window) {
            for (auto& [value, record] : GlobalState().windows) {
                InvalidateLocked(*record, erase != FALSE);
                invalidated.push_back(record->handle);
            }
        } else {
            auto record = FindWindowLocked(window);
            if (!record) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            InvalidateLocked(*record, erase != FALSE);
            invalidated.push_back(window);
        }
    }
    WakeWaiters();
    // The handles were collected under the mutex so that the presenter can be called without it.
    for (HWND handle : invalidated) TellPresenter([&](Presenter& p) { p.WindowInvalidated(handle); });
    return TRUE;
}

BOOL ValidateRect(HWND window, const RECT*) noexcept {
    Lock lock(GlobalState().mutex);
    auto record = FindWindowLocked(window);
    if (!record) return FALSE;
    record->needsPaint = false;
    record->needsErase = false;
    return TRUE;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
    if (!paint) return nullptr;
    bool erase;
    {
        Lock lock(GlobalState().mutex);
        auto record = FindWindowLocked(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // The marks are cleared before WM_ERASEBKGND is sent, so an invalidation made during
        // painting is kept for the next round.
        erase = record->needsErase;
        record->needsErase = false;
        record->needsPaint = false;
    }
    HDC dc = NewDeviceContext(window);
    *paint = {};
    paint->hdc = dc;
    GetClientRect(window, &paint->rcPaint);
    paint->fErase = erase ? TRUE : FALSE;
    // fErase stays TRUE when the handler returns 0, which leaves the background to the caller.
    if (erase && SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) paint->fErase = FALSE;
    return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) noexcept {
    if (!paint) return FALSE;
    ReleaseDC(window, paint->hdc);
    return TRUE;
}

BOOL UpdateWindow(HWND window) {
    bool paint;
    {
        Lock lock(GlobalState().mutex);
        auto record = FindWindowLocked(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        paint = record->needsPaint && (record->style & WS_VISIBLE);
    }
    // Sends WM_PAINT straight to the window, without waiting for the message loop. A hidden window
    // keeps its mark and is not painted.
    if (paint) SendMessageW(window, WM_PAINT, 0, 0);
    return TRUE;
}
