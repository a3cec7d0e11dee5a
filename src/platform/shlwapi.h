#pragma once
// Shell path helpers.
#include "platform/wintypes.h"

// TRUE when a file or directory exists at the path; FALSE with the last error set otherwise.
BOOL PathFileExistsW(LPCWSTR path) noexcept;
