#pragma once
// Memory owned by the system services, and the process heap.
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
