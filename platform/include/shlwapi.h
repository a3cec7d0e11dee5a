#pragma once
// Shell path helpers.
#include <minwindef.h>

// TRUE when a file or directory exists at the path; FALSE with the last error set otherwise.
BOOL PathFileExistsW(LPCWSTR path) noexcept;

// Writes into `path` (MAX_PATH characters) the path that leads from `from` to `to`: from the
// folder of `from` when `fromAttributes` lacks FILE_ATTRIBUTE_DIRECTORY, else from `from`
// itself. A target in the same folder or below starts with "./", one elsewhere with "../".
// FALSE, with the last error set, when the two are on different file systems (there is no
// path between them), when the result does not fit, or without arguments.
BOOL PathRelativePathToW(LPWSTR path, LPCWSTR from, DWORD fromAttributes, LPCWSTR to, DWORD toAttributes) noexcept;
