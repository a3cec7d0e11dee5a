#pragma once
#include <optional>

#include <minwindef.h>

struct WindowsVersionNumbers {
    DWORD Major = 0;
    DWORD Minor = 0;
    DWORD Build = 0;
};

// The version the system reports through RtlGetVersion; none when it cannot be read.
std::optional<WindowsVersionNumbers> ReadWindowsVersion();

// True for every version after 10.0, and for 10.0 from `build` on; false without a version.
bool IsVersionBuildOrLater(const std::optional<WindowsVersionNumbers>& version, DWORD build);

// The same test on the running system's version, which is read once per process.
bool IsWindows10BuildOrLater(DWORD build);
