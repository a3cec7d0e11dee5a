#pragma once
// Work that runs on a thread nobody waits for: the pages' dialogs, disk creation, the writing
// of a new configuration and the main window's page threads, so that the starting thread
// keeps handling its windows.
#include <functional>

// Starts `work` on a new thread and closes the thread's handle at once. `work` gets copies of
// what it needs and reports its own failures; raises an hresult_error when no thread can be
// started.
void StartDetachedThread(std::function<void()> work);
