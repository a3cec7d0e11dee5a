#include "host/process/ProcessModules.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <string>

#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <ntstatus.h>
#include <winerror.h>
#include <winnt.h>

#include "host/FaultInjection.h"
#include "host/process/ProcessLastError.h"
#include "kernel/UtfText.h"

namespace platform::host {

namespace {

std::mutex versionMutex;
std::optional<WindowsVersion> scriptedVersion;
std::atomic<int> preferredThemeMode{0};

// Takes exactly three numbers with dots between: "10.0.22631" is accepted, "10.0" and "10.0.1x"
// are not.
std::optional<WindowsVersion> ParseVersion(const char* text) {
    if (!text) return std::nullopt;
    unsigned long parts[3];
    const char* at = text;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        // strtoul would accept leading spaces and a sign, so a digit is demanded first.
        if (*at < '0' || *at > '9') return std::nullopt;
        parts[i] = std::strtoul(at, &end, 10);
        if (i < 2 ? *end != '.' : *end != '\0') return std::nullopt;
        // After the third number this points past the terminator, but the loop ends before it is
        // read.
        at = end + 1;
    }
    return WindowsVersion{static_cast<DWORD>(parts[0]), static_cast<DWORD>(parts[1]), static_cast<DWORD>(parts[2])};
}

}  // namespace

WindowsVersion HostWindowsVersion() {
    {
        std::lock_guard lock(versionMutex);
        if (scriptedVersion) return *scriptedVersion;
    }
    // A malformed setting is ignored rather than reported: the host has no one to tell.
    return ParseVersion(std::getenv("KIVOTOS_HOST_WINDOWS_VERSION")).value_or(WindowsVersion{});
}

void ScriptWindowsVersion(std::optional<WindowsVersion> version) {
    std::lock_guard lock(versionMutex);
    scriptedVersion = version;
}

int PreferredThemeMode() { return preferredThemeMode.load(); }

}  // namespace platform::host

using namespace platform;
using namespace platform::host;

namespace {

// The caller must set the size field first, since it tells which of the two structures was passed.
NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW information) {
    RecordCall("RtlGetVersion", {{"size", information ? nlohmann::json(information->dwOSVersionInfoSize) : nullptr}});
    if (!information || (information->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                         information->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)))
        return STATUS_INVALID_PARAMETER;
    WindowsVersion version = HostWindowsVersion();
    information->dwMajorVersion = version.major;
    information->dwMinorVersion = version.minor;
    information->dwBuildNumber = version.build;
    information->dwPlatformId = VER_PLATFORM_WIN32_NT;
    information->szCSDVersion[0] = L'\0';
    // The shorter structure ends before these fields, so writing them there would run past the
    // caller's memory.
    if (information->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
        auto* extended = reinterpret_cast<OSVERSIONINFOEXW*>(information);
        extended->wServicePackMajor = extended->wServicePackMinor = 0;
        extended->wSuiteMask = 0x0100;  // single user
        extended->wProductType = 1;     // workstation
        extended->wReserved = 0;
    }
    return STATUS_SUCCESS;
}

int WINAPI SetPreferredAppMode(int mode) {
    RecordCall("uxtheme.dll#135", {{"mode", mode}});
    // Returns the mode set before, 0 on the first call, and swaps it in one atomic step.
    return preferredThemeMode.exchange(mode);
}

struct Export {
    const char* name;  // null: exported by number only
    // 0 means the function is exported by name only.
    WORD ordinal;
    FARPROC address;
};

struct Module {
    const wchar_t* name;
    // Such a module is found without being loaded first and stays after its last reference is
    // freed.
    bool alwaysLoaded;
    // An entry with a null address ends the list.
    Export exports[2];
    // Loads not yet matched by a FreeLibrary call; guarded by modulesMutex.
    int references = 0;
};

// The executable's own module handle: distinct from the system libraries' and never null.
int executableModuleTag;

Module systemModules[] = {
    {L"ntdll.dll", true, {{"RtlGetVersion", 0, reinterpret_cast<FARPROC>(&RtlGetVersion)}, {nullptr, 0, nullptr}}},
    {L"uxtheme.dll", false, {{nullptr, 135, reinterpret_cast<FARPROC>(&SetPreferredAppMode)}, {nullptr, 0, nullptr}}},
};

std::mutex modulesMutex;

HMODULE ExecutableModule() { return reinterpret_cast<HMODULE>(&executableModuleTag); }

HMODULE HandleOf(Module& module) { return reinterpret_cast<HMODULE>(&module); }

// The module a name means: case does not matter and ".dll" may be left out. Names with a
// folder are not system libraries.
Module* FindModule(LPCWSTR name) {
    std::wstring wanted;
    for (const wchar_t* c = name; *c; ++c) wanted += static_cast<wchar_t>(std::towlower(*c));
    if (wanted.find_first_of(L"\\/") != std::wstring::npos) return nullptr;
    // The length test comes first because size() - 4 would wrap around for a shorter name.
    // "UxTheme" arrives here as "uxtheme" and becomes "uxtheme.dll".
    if (wanted.size() < 4 || wanted.compare(wanted.size() - 4, 4, L".dll") != 0) wanted += L".dll";
    for (auto& module : systemModules)
        if (wanted == module.name) return &module;
    return nullptr;
}

// Compares addresses without following the handle, so an arbitrary value just gives null.
Module* FromHandle(HMODULE handle) {
    for (auto& module : systemModules)
        if (HandleOf(module) == handle) return &module;
    return nullptr;
}

bool IsLoaded(const Module& module) { return module.alwaysLoaded || module.references > 0; }

std::wstring ExecutablePath() {
    std::string path(4096, '\0');
    for (;;) {
        // readlink cuts a long path without an error and adds no terminator. A completely filled
        // buffer may therefore be a cut path, and the read is repeated at double the size, 4096
        // then 8192.
        ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return Utf8ToWide(path);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName) noexcept {
    // Answered before the injection check, so asking for the executable itself cannot be made to
    // fail.
    if (!moduleName) return ExecutableModule();
    if (TakeInjectedWin32Failure("GetModuleHandleW")) return nullptr;
    std::lock_guard lock(modulesMutex);
    Module* module = FindModule(moduleName);
    if (!module || !IsLoaded(*module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // No reference is added, so the caller has nothing to free.
    return HandleOf(*module);
}

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) noexcept {
    RecordCall("LoadLibraryExW",
               {{"name", fileName ? nlohmann::json(WideToUtf8(fileName)) : nullptr}, {"flags", flags}});
    if (TakeInjectedWin32Failure("LoadLibraryExW")) return nullptr;
    if (!fileName || file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(modulesMutex);
    Module* module = FindModule(fileName);
    if (!module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The first load of uxtheme.dll takes the count from 0 to 1, which is what makes it visible to
    // GetModuleHandleW.
    ++module->references;
    return HandleOf(*module);
}

BOOL FreeLibrary(HMODULE handle) noexcept {
    std::lock_guard lock(modulesMutex);
    Module* module = FromHandle(handle);
    if (!module || !IsLoaded(*module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // A module that is always loaded may be freed at count 0; that succeeds and the count does not
    // go negative.
    if (module->references > 0) --module->references;
    return TRUE;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR procName) noexcept {
    if (TakeInjectedWin32Failure("GetProcAddress")) return nullptr;
    std::lock_guard lock(modulesMutex);
    Module* module = FromHandle(handle);
    if (!module || !IsLoaded(*module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // A value up to 0xFFFF is an export number in place of a pointer and must not be read as text:
    // 135 finds the uxtheme.dll entry. A null name is number 0, which the ordinal test keeps from
    // matching exports that have only a name.
    auto value = reinterpret_cast<ULONG_PTR>(procName);
    for (const auto& entry : module->exports) {
        if (!entry.address) break;
        bool match = value <= 0xFFFF ? entry.ordinal != 0 && entry.ordinal == value
                                     : entry.name && std::strcmp(entry.name, procName) == 0;
        if (match) return entry.address;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) noexcept {
    // Both null and the executable's own handle mean the running program.
    if (module && module != ExecutableModule()) {
        // The system libraries have no file on this host.
        SetLastError(FromHandle(module) ? ERROR_NOT_SUPPORTED : ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::wstring path = ExecutablePath();
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs room too: a path of 10 characters needs a size of 11. With a size of
    // 10, 9 characters and the terminator are stored and 10 is returned, so a result equal to the
    // size means the path was cut.
    if (path.size() >= size) {
        std::wmemcpy(fileName, path.c_str(), size - 1);
        fileName[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::wmemcpy(fileName, path.c_str(), path.size() + 1);
    // Clears an older error that a caller might otherwise take for this call's.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
