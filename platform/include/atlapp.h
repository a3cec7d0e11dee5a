#pragma once
// The message loop of a user-interface thread, with idle handlers and message filters, and
// the module object that knows each thread's loop.
#include <map>
#include <mutex>
#include <vector>

#include <winuser.h>

namespace WTL {

// Sees each message before it is translated and dispatched; TRUE consumes it.
struct CMessageFilter {
    virtual BOOL PreTranslateMessage(MSG* message) = 0;

protected:
    ~CMessageFilter() = default;
};

// Runs while the queue is empty; TRUE when it has more idle work to do.
struct CIdleHandler {
    virtual BOOL OnIdle() = 0;

protected:
    ~CIdleHandler() = default;
};

class CMessageLoop {
public:
    virtual ~CMessageLoop() = default;

    // Each returns FALSE for a null pointer, a filter or handler already added (add) or not
    // there (remove). Filters and handlers may add and remove themselves while they run.
    BOOL AddMessageFilter(CMessageFilter* filter);
    BOOL RemoveMessageFilter(CMessageFilter* filter);
    BOOL AddIdleHandler(CIdleHandler* handler);
    BOOL RemoveIdleHandler(CIdleHandler* handler);

    // Runs until the quit message and returns its code. While the queue is empty, idle rounds
    // run with an increasing counter until a round reports no further work; a retrieval error
    // is skipped; after every message that is not an idle one (see IsIdleMessage) idle
    // processing resumes with the counter at 0.
    int Run();

    // Mouse moves, paint and the caret's blink timer (0x0118) do not restart idle processing.
    static BOOL IsIdleMessage(const MSG* message) noexcept;

    // Offers the message to the filters, the last added first; TRUE when one consumed it.
    virtual BOOL PreTranslateMessage(MSG* message);
    // One idle round: every idle handler in the order added. TRUE when any has more to do.
    virtual BOOL OnIdle(int idleCount);

protected:
    std::vector<CMessageFilter*> m_aMsgFilter;
    std::vector<CIdleHandler*> m_aIdleHandler;
    MSG m_msg{};
};

// The module of the program: its instance and the message loop of each thread.
class CAppModule {
public:
    HRESULT Init(HINSTANCE instance) noexcept;
    void Term() noexcept;
    HINSTANCE GetModuleInstance() const noexcept { return instance_; }

    // One loop per thread: FALSE when the calling thread has one already.
    BOOL AddMessageLoop(CMessageLoop* loop);
    // FALSE when the calling thread has none.
    BOOL RemoveMessageLoop();
    CMessageLoop* GetMessageLoop(DWORD threadId = 0) const;

private:
    HINSTANCE instance_ = nullptr;
    mutable std::mutex lock_;
    std::map<DWORD, CMessageLoop*> loops_;
};

}  // namespace WTL
