/*
 * Declares the call that releases handles such as those from CreateFileW.
 */
#pragma once
#include <minwindef.h>

BOOL CloseHandle(HANDLE handle) noexcept;
