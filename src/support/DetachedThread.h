#pragma once
// Work that runs on a thread of its own: the pages' threads, their dialogs, disk creation, the
// writing of a new configuration and the main window's page threads, so that the starting
// thread keeps handling its windows.
#include <functional>

#include "support/UniqueHandle.h"

// Starts `work` on a new thread and returns the thread's handle, for a caller that waits for
// it. `work` gets copies of what it needs and reports its own failures: one that escapes it
// ends the thread, not the program. Raises an hresult_error when no thread can be started.
UniqueHandle StartThread(std::function<void()> work);

// The same for work nobody waits for: the thread's handle is closed at once.
void StartDetachedThread(std::function<void()> work);
