#pragma once
// mingw-w64 10's minwinbase.h. It offers the extended disposition class only past a version
// number that no _WIN32_WINNT reaches; Windows 10 has it (value 21).
#include_next <minwinbase.h>

#if _WIN32_WINNT < 0x0A000002
inline constexpr FILE_INFO_BY_HANDLE_CLASS FileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
#endif
