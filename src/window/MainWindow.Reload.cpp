#include "window/MainWindow.h"

void MainWindow::ReloadVirtualMachineSettingsCommand() {}

void MainWindow::ReloadConfiguration() {}
