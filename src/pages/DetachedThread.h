#pragma once
// Work that runs on a thread nobody waits for: the pages' dialogs, disk creation and the
// writing of a new configuration, so that the page's own thread keeps handling its window.
#include <functional>

namespace Kivotos {

// Starts `work` on a new thread and closes the thread's handle at once. `work` reports its
// own failures; raises an hresult_error when no thread can be started.
void StartDetachedThread(std::function<void()> work);

}  // namespace Kivotos
