#pragma once
// mingw-w64 10's shlobj.h, with the known-folder flag of Windows 10 it lacks.
#include_next <shlobj.h>

#ifndef KF_FLAG_FORCE_APP_DATA_REDIRECTION
#define KF_FLAG_FORCE_APP_DATA_REDIRECTION 0x00080000
#endif
