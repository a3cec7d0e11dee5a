#include "support/ModulePath.h"

#include <libloaderapi.h>

std::wstring GetModulePath() {
    // The longest path the platform accepts.
    std::wstring path(32767, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}
