#include "window/MainWindow.h"

// A machine that is no longer running has nothing to save: the window goes at once. While it
// runs, closing asks what to do with it.
void MainWindow::OnClose() {
    if (!VirtualMachineRunning) {
        DestroyWindow();
        return;
    }
}
