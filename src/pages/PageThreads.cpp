#include "pages/PageThreads.h"

void ShowNewVirtualHardDiskPage(HWND) {}

void ShowAboutPage(HWND) {}
