#pragma once
// Pages that run on a thread of their own, modal over `owner` (none: centred on the monitor).
// Each returns when its page has closed; the main window calls them from threads it starts.
#include "platform/windef.h"

void ShowNewVirtualHardDiskPage(HWND owner);
void ShowAboutPage(HWND owner);
