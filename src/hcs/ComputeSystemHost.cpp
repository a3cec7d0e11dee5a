#include "hcs/ComputeSystemHost.h"

#include <minwindef.h>

#include "support/UserSid.h"
#include "support/WindowsVersion.h"

namespace {

// The first build whose compute service takes SMBIOS system information and a resolution type.
constexpr DWORD SystemInformationBuild = 20348;

}  // namespace

ComputeSystemHost CurrentComputeSystemHost() {
    return ComputeSystemHost{IsWindows10BuildOrLater(SystemInformationBuild), GetCurrentUserSidString()};
}
