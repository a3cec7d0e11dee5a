// Files' security: the owner as a security identifier (the Linux owner's uid under the authority
// that Unix identities carry, S-1-22-1-<uid>, as the process token names its user), and the one
// descriptor the program gives new files, its owner's alone (mode 0600).
#include <sys/stat.h>

#include <cstddef>
#include <cstring>

#include <aclapi.h>
#include <errhandlingapi.h>
#include <sddl.h>
#include <winbase.h>
#include <winerror.h>

#include <cwchar>

#include "kernel/FileObject.h"
#include "kernel/FileSecurity.h"

using namespace platform;

namespace {

// Hands two kinds of blocks to callers of the Win32 security functions, both taken from LocalAlloc
// and owned by the caller. The one accepted descriptor text becomes a marker block, which
// IsOwnerOnlyDescriptor later recognises by its bytes. The other block holds the identifier of an
// open file's owner, read afresh from the descriptor behind the handle.
constexpr std::size_t OwnerSidSize = offsetof(SID, SubAuthority) + 2 * sizeof(DWORD);

void WriteOwnerSid(BYTE* buffer, uid_t uid) {
    auto* sid = reinterpret_cast<SID*>(buffer);
    sid->Revision = SID_REVISION;
    sid->SubAuthorityCount = 2;
    std::memset(sid->IdentifierAuthority.Value, 0, 6);
    // The authority is six bytes with the highest first, so 22 goes in the last.
    sid->IdentifierAuthority.Value[5] = 22;
    // SID declares a single sub-authority, so the pair is copied in as bytes; uid 1000 gives
    // S-1-22-1-1000.
    DWORD subAuthorities[2] = {1, static_cast<DWORD>(uid)};
    std::memcpy(buffer + offsetof(SID, SubAuthority), subAuthorities, sizeof subAuthorities);
}

constexpr wchar_t OwnerOnlyText[] = L"D:P(A;;FA;;;OW)";
// Takes the place of a real security descriptor: there is no access list inside, so code that
// parses descriptors cannot read it.
constexpr char OwnerOnlyMark[] = "owner-only file descriptor";

}  // namespace

bool platform::IsOwnerOnlyDescriptor(const void* descriptor) noexcept {
    return descriptor && std::memcmp(descriptor, OwnerOnlyMark, sizeof OwnerOnlyMark) == 0;
}

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, ULONG* size) noexcept {
    if (descriptor) *descriptor = nullptr;
    // Compared character by character: the same rights spelled another way are refused.
    if (!text || !descriptor || revision != SDDL_REVISION_1 || std::wcscmp(text, OwnerOnlyText) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    void* buffer = LocalAlloc(0, sizeof OwnerOnlyMark);
    if (!buffer) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::memcpy(buffer, OwnerOnlyMark, sizeof OwnerOnlyMark);
    *descriptor = buffer;
    if (size) *size = sizeof OwnerOnlyMark;
    return TRUE;
}

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo, PSID* owner,
                      PSID* group, void** dacl, void** sacl, PSECURITY_DESCRIPTOR* securityDescriptor) noexcept {
    if (owner) *owner = nullptr;
    if (group) *group = nullptr;
    if (dacl) *dacl = nullptr;
    if (sacl) *sacl = nullptr;
    if (securityDescriptor) *securityDescriptor = nullptr;
    if (objectType != SE_FILE_OBJECT || securityInfo != OWNER_SECURITY_INFORMATION || !owner || !securityDescriptor)
        return ERROR_INVALID_PARAMETER;
    auto file = FileFromHandle(handle);
    if (!file) return ERROR_INVALID_HANDLE;
    struct stat status;
    if (fstat(file->fd(), &status) != 0) return ERROR_ACCESS_DENIED;
    auto* buffer = static_cast<BYTE*>(LocalAlloc(0, OwnerSidSize));
    if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
    // Both outputs get this one block, so the caller frees it once, through the security
    // descriptor, and the owner pointer dies with it.
    WriteOwnerSid(buffer, status.st_uid);
    *owner = buffer;
    *securityDescriptor = buffer;
    return ERROR_SUCCESS;
}
