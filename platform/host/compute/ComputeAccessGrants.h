#pragma once
// Which files each virtual machine may open. Grants are host-wide and outlive the process, as
// the access rights a real host writes on the files do. Host state file:
//   {"<vm id, lower case>": ["<canonical path>", ...], ...}
#include <string>

namespace platform::host {

inline constexpr char AccessGrantsStateFile[] = "compute-access-grants.json";

// `path` is absolute; the file must exist. Links are resolved, so the grant covers the file
// itself and not whatever a link may later point to. Throws ServiceFailure.
void GrantVmAccess(const std::string& vmId, const std::string& path);
bool HasVmAccess(const std::string& vmId, const std::string& path);

}  // namespace platform::host
