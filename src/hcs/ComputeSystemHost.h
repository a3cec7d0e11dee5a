#pragma once
// What the compute system document depends on beyond the configuration: the host it is made for.
#include <string>

struct ComputeSystemHost {
    // Windows 10.0 build 20348 or later: SMBIOS system information and the resolution type
    // are understood.
    bool SupportsBuild20348 = false;
    // The string SID of the user running the program; the display pipes are opened for it.
    std::string UserSid;
};

// This host, as the process sees it.
ComputeSystemHost CurrentComputeSystemHost();
