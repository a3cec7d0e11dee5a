/*
 * Puts the local, process heap and COM task allocators on the C heap, and makes random GUIDs. The
 * allocating functions end in Allocate, which sets the last error on failure, and the freeing ones
 * call free.
 */
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <random>

#include <combaseapi.h>
#include <errhandlingapi.h>
#include <winbase.h>
#include <winerror.h>

namespace {

void* Allocate(SIZE_T bytes, bool zero) noexcept {
    // malloc and calloc may return null for zero bytes, which would look like a failure, so at
    // least one byte is requested.
    void* memory = zero ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

// Null text gives null without setting an error. "abc" takes four wide characters, as the
// terminator is copied too.
PWSTR CopyString(const wchar_t* text, void* (*allocate)(SIZE_T)) noexcept {
    if (!text) return nullptr;
    SIZE_T length = std::wcslen(text);
    auto* copy = static_cast<PWSTR>(allocate((length + 1) * sizeof(wchar_t)));
    if (copy) std::wmemcpy(copy, text, length + 1);
    return copy;
}

// The process heap is a sentinel: allocations come from the C heap.
int processHeapTag;

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) noexcept { return Allocate(bytes, (flags & LMEM_ZEROINIT) != 0); }

HLOCAL LocalFree(HLOCAL memory) noexcept {
    std::free(memory);
    return nullptr;
}

// Only the address matters: it is a non-null value that the heap functions ignore. It is not in
// the handle table.
HANDLE GetProcessHeap() noexcept { return &processHeapTag; }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) noexcept {
    return Allocate(bytes, (flags & HEAP_ZERO_MEMORY) != 0);
}

BOOL HeapFree(HANDLE, DWORD, LPVOID memory) noexcept {
    std::free(memory);
    return TRUE;
}

PWSTR LocalAllocString(const wchar_t* text) noexcept {
    return CopyString(text, [](SIZE_T bytes) { return LocalAlloc(LMEM_FIXED, bytes); });
}

LPVOID CoTaskMemAlloc(SIZE_T bytes) noexcept { return Allocate(bytes, false); }

void CoTaskMemFree(LPVOID memory) noexcept { std::free(memory); }

PWSTR CoTaskMemAllocString(const wchar_t* text) noexcept { return CopyString(text, CoTaskMemAlloc); }

HRESULT CoCreateGuid(GUID* guid) noexcept {
    if (!guid) return E_INVALIDARG;
    // One generator per thread, so no lock is needed.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t high = generator(), low = generator();
    std::memcpy(guid, &high, 8);
    std::memcpy(reinterpret_cast<std::uint8_t*>(guid) + 8, &low, 8);
    // Version 4, variant 1, as the platform's generator produces.
    guid->Data3 = static_cast<std::uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);
    // The top two bits become binary 10 and the other six stay random: 0xFF turns into 0xBF.
    guid->Data4[0] = static_cast<std::uint8_t>((guid->Data4[0] & 0x3F) | 0x80);
    return S_OK;
}
