#pragma once
// The system libraries the host provides by name: "ntdll.dll" (always loaded) with
// RtlGetVersion, and "uxtheme.dll" (loaded on request) with export number 135, which sets the
// process's preferred theme mode and returns the previous one.
//
// The version RtlGetVersion reports: KIVOTOS_HOST_WINDOWS_VERSION as "major.minor.build",
// default 10.0.22631.
#include <optional>

#include <minwindef.h>

namespace platform::host {

struct WindowsVersion {
    DWORD major = 10;
    DWORD minor = 0;
    DWORD build = 22631;
};

// What RtlGetVersion reports now.
WindowsVersion HostWindowsVersion();
// Overrides the environment for this process; nullopt gives the decision back to it.
void ScriptWindowsVersion(std::optional<WindowsVersion> version);

// The mode last passed to uxtheme's export 135 (0 before any call).
int PreferredThemeMode();

}  // namespace platform::host
