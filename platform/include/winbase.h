#pragma once
// Memory owned by the system services, the process heap, and the system's message texts.
#include <cstdarg>

#include <minwindef.h>

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define HEAP_ZERO_MEMORY 0x00000008

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) noexcept;
HLOCAL LocalFree(HLOCAL memory) noexcept;

HANDLE GetProcessHeap() noexcept;
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) noexcept;
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory) noexcept;

// Copies text into a LocalAlloc buffer, as the compute service hands out documents.
PWSTR LocalAllocString(const wchar_t* text) noexcept;

// (a * b) / c with a 64-bit intermediate, rounded half away from zero; -1 when c is 0.
int MulDiv(int number, int numerator, int denominator) noexcept;

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

// Only the system's message table (FORMAT_MESSAGE_FROM_SYSTEM), inserts ignored. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a PWSTR* that receives a LocalAlloc text.
// The count of characters written (the text ends with "\r\n"); 0 with the last error set.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments) noexcept;
