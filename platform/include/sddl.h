#pragma once
// Security identifiers as text.
#include <winnt.h>

// "S-1-..." in a LocalAlloc buffer that the caller frees with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid) noexcept;

#define SDDL_REVISION_1 1u
// Only the descriptor of a file for its owner alone, "D:P(A;;FA;;;OW)", is known here; any other
// text fails with ERROR_INVALID_PARAMETER. The descriptor is a LocalAlloc buffer the caller frees
// with LocalFree; given to CreateFileW, it makes a newly created file its owner's alone.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, ULONG* size) noexcept;
