/*
 * Reads the system version from ntdll and compares it with a build number. The comparison takes
 * the version as an argument, so it works on any version, while IsWindows10BuildOrLater supplies
 * the running system's.
 */
#include "support/WindowsVersion.h"

#include <libloaderapi.h>
#include <ntstatus.h>
#include <winnt.h>

namespace {

using RtlGetVersionFunction = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);

}  // namespace

std::optional<WindowsVersionNumbers> ReadWindowsVersion() {
    // The version helpers of the system answer as the manifest allows; the kernel's own
    // record does not lie.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return std::nullopt;
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(GetProcAddress(ntdll, "RtlGetVersion"));
    if (!rtlGetVersion) return std::nullopt;
    RTL_OSVERSIONINFOW information{};
    // RtlGetVersion tells the record's layout by this size, so it must be set before the call.
    information.dwOSVersionInfoSize = sizeof(information);
    if (rtlGetVersion(&information) != STATUS_SUCCESS) return std::nullopt;
    return WindowsVersionNumbers{information.dwMajorVersion, information.dwMinorVersion, information.dwBuildNumber};
}

bool IsVersionBuildOrLater(const std::optional<WindowsVersionNumbers>& version, DWORD build) {
    if (!version) return false;
    // The build counts only within 10.0: version 6.3 fails and 10.1 passes whatever their builds.
    if (version->Major != 10) return version->Major > 10;
    if (version->Minor != 0) return true;
    return version->Build >= build;
}

bool IsWindows10BuildOrLater(DWORD build) {
    // A failed read is kept too, and every later test then answers false.
    static const std::optional<WindowsVersionNumbers> version = ReadWindowsVersion();
    return IsVersionBuildOrLater(version, build);
}
