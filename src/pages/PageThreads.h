#pragma once
// The about and new virtual hard disk pages, each on a thread of its own and modal over
// `owner` (none: centred on the monitor). An error that keeps a page from showing is shown
// on the error page.
#include <windef.h>

// Start the page's thread and return at once; nobody waits for the page.
void StartNewVirtualHardDiskPageThread(HWND owner);
void StartAboutPageThread(HWND owner);

// Start the page's thread and return when the page has closed; for callers on a thread of
// their own (never the owner's thread, whose messages the page needs).
void ShowNewVirtualHardDiskPage(HWND owner);
void ShowAboutPage(HWND owner);
