/*
 * Runs a thread's message loop and keeps a table of which thread runs which loop. Run offers each
 * message to the filters before dispatching it, and calls the idle handlers when the queue runs
 * empty. Filters, handlers and loops are held as plain pointers and not owned, so they must be
 * removed before they are destroyed. A loop's own lists have no lock and belong to its thread,
 * while the table in CAppModule is guarded by a mutex.
 */
#include <atlapp.h>

#include <algorithm>

#include <processthreadsapi.h>
#include <winerror.h>

namespace WTL {

namespace {

template <class T>
bool Contains(const std::vector<T*>& list, T* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Refuses null and duplicates, so an item is asked once per round and one Remove is enough to take
// it out.
template <class T>
BOOL Add(std::vector<T*>& list, T* item) {
    if (!item || Contains(list, item)) return FALSE;
    list.push_back(item);
    return TRUE;
}

template <class T>
BOOL Remove(std::vector<T*>& list, T* item) {
    auto found = std::find(list.begin(), list.end(), item);
    if (!item || found == list.end()) return FALSE;
    list.erase(found);
    return TRUE;
}

}  // namespace

BOOL CMessageLoop::AddMessageFilter(CMessageFilter* filter) { return Add(m_aMsgFilter, filter); }
BOOL CMessageLoop::RemoveMessageFilter(CMessageFilter* filter) { return Remove(m_aMsgFilter, filter); }
BOOL CMessageLoop::AddIdleHandler(CIdleHandler* handler) { return Add(m_aIdleHandler, handler); }
BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) { return Remove(m_aIdleHandler, handler); }

int CMessageLoop::Run() {
    bool doIdle = true;
    int idleCount = 0;
    for (;;) {
        // PM_NOREMOVE only looks, leaving the message for GetMessageW. Idle rounds go on with
        // counts 0, 1, 2 until a message arrives or OnIdle wants no more; then GetMessageW blocks.
        while (doIdle && !PeekMessageW(&m_msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idleCount++)) doIdle = false;
        }
        BOOL got = GetMessageW(&m_msg, nullptr, 0, 0);
        if (got == -1) continue;
        // GetMessageW returns 0 for WM_QUIT, whose wParam is the exit code returned below.
        if (!got) break;
        if (!PreTranslateMessage(&m_msg)) {
            TranslateMessage(&m_msg);
            DispatchMessageW(&m_msg);
        }
        if (IsIdleMessage(&m_msg)) {
            doIdle = true;
            idleCount = 0;
        }
    }
    return static_cast<int>(m_msg.wParam);
}

// Tells whether idle work is due again after a message. Without these exceptions every mouse
// movement would start a round, and a handler that causes a repaint would keep itself going
// through WM_PAINT.
BOOL CMessageLoop::IsIdleMessage(const MSG* message) noexcept {
    switch (message->message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
    case WM_PAINT:
    case 0x0118:  // the caret's blink timer
        return FALSE;
    default: return TRUE;
    }
}

BOOL CMessageLoop::PreTranslateMessage(MSG* message) {
    // A snapshot, so that a filter may remove itself or others; removed ones are not asked.
    const std::vector<CMessageFilter*> filters = m_aMsgFilter;
    // The filter added last is asked first. The first one to take the message ends the search, and
    // Run then neither translates nor dispatches it.
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        if (Contains(m_aMsgFilter, *it) && (*it)->PreTranslateMessage(message)) return TRUE;
    }
    return FALSE;
}

BOOL CMessageLoop::OnIdle(int /*idleCount*/) {
    const std::vector<CIdleHandler*> handlers = m_aIdleHandler;
    BOOL more = FALSE;
    for (CIdleHandler* handler : handlers) {
        // Every handler still registered gets its turn, even after one has asked for more; a
        // single request is enough for another round.
        if (Contains(m_aIdleHandler, handler) && handler->OnIdle()) more = TRUE;
    }
    return more;
}

HRESULT CAppModule::Init(HINSTANCE instance) noexcept {
    instance_ = instance;
    return S_OK;
}

void CAppModule::Term() noexcept {
    std::lock_guard guard(lock_);
    loops_.clear();
    instance_ = nullptr;
}

BOOL CAppModule::AddMessageLoop(CMessageLoop* loop) {
    if (!loop) return FALSE;
    std::lock_guard guard(lock_);
    // emplace keeps an existing entry: a second loop on the same thread gets FALSE and the first
    // stays registered.
    return loops_.emplace(GetCurrentThreadId(), loop).second ? TRUE : FALSE;
}

BOOL CAppModule::RemoveMessageLoop() {
    std::lock_guard guard(lock_);
    return loops_.erase(GetCurrentThreadId()) ? TRUE : FALSE;
}

CMessageLoop* CAppModule::GetMessageLoop(DWORD threadId) const {
    std::lock_guard guard(lock_);
    // Thread id 0 stands for the calling thread.
    auto found = loops_.find(threadId ? threadId : GetCurrentThreadId());
    return found == loops_.end() ? nullptr : found->second;
}

}  // namespace WTL
