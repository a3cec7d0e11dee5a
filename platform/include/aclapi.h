#pragma once
// The security information of an object reached by handle: here, the owner of a file.
#include <winnt.h>

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 };

using SECURITY_INFORMATION = DWORD;
#define OWNER_SECURITY_INFORMATION 0x00000001u

// Only the owner can be asked for: `owner` points into `securityDescriptor`, a LocalAlloc
// buffer the caller frees with LocalFree. Returns a Win32 error code (ERROR_SUCCESS on success)
// rather than setting the last error.
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo, PSID* owner,
                      PSID* group, void** dacl, void** sacl, PSECURITY_DESCRIPTOR* securityDescriptor) noexcept;
