#pragma once
// COM memory and identifiers.
#include <minwindef.h>

LPVOID CoTaskMemAlloc(SIZE_T bytes) noexcept;
void CoTaskMemFree(LPVOID memory) noexcept;
HRESULT CoCreateGuid(GUID* guid) noexcept;

// Copies text into a CoTaskMemAlloc buffer, as the network service hands out records.
PWSTR CoTaskMemAllocString(const wchar_t* text) noexcept;

#include <functional>

struct IUnknown;

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define CLSCTX_INPROC_SERVER 0x1

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) noexcept;
void CoUninitialize() noexcept;
HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD classContext, REFIID iid, LPVOID* object) noexcept;

namespace platform::com {

// In-process classes of the platform: CoCreateInstance finds them here.
using ClassFactory = std::function<HRESULT(REFIID iid, void** object)>;
void RegisterClass(REFCLSID classId, ClassFactory factory);

}  // namespace platform::com
