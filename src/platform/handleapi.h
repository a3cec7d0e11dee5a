/*
 * Declares the call that gives up a HANDLE once its owner is done.
 */
#pragma once
#include "platform/wintypes.h"

BOOL CloseHandle(HANDLE handle) noexcept;
