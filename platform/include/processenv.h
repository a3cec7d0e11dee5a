#pragma once
#include <minwindef.h>

// The process's command line as one Windows-style text: on Linux the arguments are joined back,
// each quoted where it holds spaces, tabs or quotes, so the platform's splitting rules give them
// back unchanged.
LPWSTR GetCommandLineW() noexcept;
