#pragma once
// Modules of the process: the executable and the system libraries it asks for by name.
#include <minwindef.h>

#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200u
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000u

#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif

// Null names the executable. The module is not loaded by this call and is not freed.
HMODULE GetModuleHandleW(LPCWSTR moduleName) noexcept;
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) noexcept;
BOOL FreeLibrary(HMODULE module) noexcept;
// A name, or an export number given as MAKEINTRESOURCEA(number).
FARPROC GetProcAddress(HMODULE module, LPCSTR procName) noexcept;
// The length copied without the terminator; a short buffer gets a truncated, terminated path,
// the result is the buffer size and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) noexcept;
