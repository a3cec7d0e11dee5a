#pragma once
#include <string>

// The current user's security identifier as text ("S-1-..."), empty when it cannot be read.
// Read once per process.
std::string GetCurrentUserSidString();

// The same, read from the process token at every call.
std::string ReadCurrentUserSidString();
