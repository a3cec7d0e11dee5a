// The process token: its user is the Linux user, named by the SID S-1-22-1-<uid> (the
// authority that Unix identities carry), and its elevation comes from ProcessIsElevated.
#include "host/process/ProcessToken.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <errhandlingapi.h>
#include <processthreadsapi.h>
#include <sddl.h>
#include <securitybaseapi.h>
#include <winbase.h>
#include <winerror.h>

#include "host/FaultInjection.h"
#include "host/process/ProcessLastError.h"
#include "kernel/KernelObject.h"

namespace platform::host {

namespace {

// -1: follow the environment; 0 or 1: scripted.
std::atomic<int> scriptedElevation{-1};

}  // namespace

// The scripted value wins over the environment, and with neither set the process counts as
// elevated. The variable is read on each call, so a later change takes effect. The match is exact:
// "false" turns elevation off, "False" does not.
bool ProcessIsElevated() {
    int scripted = scriptedElevation.load();
    if (scripted >= 0) return scripted == 1;
    const char* value = std::getenv("KIVOTOS_HOST_ELEVATED");
    if (!value) return true;
    std::string text = value;
    return !(text == "0" || text == "false" || text == "no");
}

// Packs the optional into one atomic integer, so that a reader in another thread sees presence and
// value change together.
void ScriptProcessElevation(std::optional<bool> elevated) { scriptedElevation = elevated ? (*elevated ? 1 : 0) : -1; }

}  // namespace platform::host

using namespace platform;
using namespace platform::host;

namespace {

// Keeps only the access asked for at opening. User and elevation are worked out at each query, so
// a token opened earlier reports elevation scripted later.
class Token : public KernelObject {
public:
    explicit Token(DWORD access) : access(access) {}
    const DWORD access;
};

// Counted from the offset of the sub-authorities because the SID type itself has room for one, and
// this user needs two: 8 + 2 * 4 = 16 bytes.
constexpr std::size_t UserSidSize = offsetof(SID, SubAuthority) + 2 * sizeof(DWORD);

// `sid` must point to at least UserSidSize bytes, more than sizeof(SID) covers.
void WriteUserSid(SID* sid) {
    sid->Revision = SID_REVISION;
    sid->SubAuthorityCount = 2;
    std::memset(sid->IdentifierAuthority.Value, 0, 6);
    // The authority is a six-byte big-endian number, so a small value such as 22 sits in the last
    // byte.
    sid->IdentifierAuthority.Value[5] = 22;
    DWORD subAuthorities[2] = {1, static_cast<DWORD>(getuid())};
    std::memcpy(reinterpret_cast<BYTE*>(sid) + offsetof(SID, SubAuthority), subAuthorities, sizeof subAuthorities);
}

// Gives the needed size even when it fails, so a caller can ask with a null buffer, allocate and
// call again. On failure `information` is left untouched.
BOOL Answer(const void* value, DWORD size, LPVOID information, DWORD length, DWORD* returnLength) {
    if (returnLength) *returnLength = size;
    if (!information || length < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(information, value, size);
    return TRUE;
}

}  // namespace

// A pseudo handle that is no entry of the handle table; OpenProcessToken recognises it by
// comparing with this value.
HANDLE GetCurrentProcess() noexcept { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

DWORD GetCurrentProcessId() noexcept { return static_cast<DWORD>(getpid()); }

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) noexcept {
    RecordCall("OpenProcessToken", {{"access", desiredAccess}});
    // Cleared ahead of every failure return, so that a caller never goes on with a stale handle.
    if (token) *token = nullptr;
    if (TakeInjectedWin32Failure("OpenProcessToken")) return FALSE;
    if (!token) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    // Only the process itself is known to this host.
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Creating the token can throw, and an exception leaving a noexcept function would end the
    // process, so it becomes an error code.
    try {
        *token = InsertHandle(std::make_shared<Token>(desiredAccess));
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return FALSE;
    }
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD informationLength, DWORD* returnLength) noexcept {
    RecordCall("GetTokenInformation", {{"class", static_cast<int>(informationClass)}, {"length", informationLength}});
    if (TakeInjectedWin32Failure("GetTokenInformation")) return FALSE;
    auto object = ReferenceHandle<Token>(token);
    if (!object) return FALSE;
    // The right is judged by what the token was opened with: one opened without TOKEN_QUERY
    // answers no class at all.
    if (!(object->access & TOKEN_QUERY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    switch (informationClass) {
    case TokenUser: {
        // The SID follows the record in the caller's buffer, as the platform lays it out.
        alignas(TOKEN_USER) BYTE value[sizeof(TOKEN_USER) + UserSidSize] = {};
        // With 64-bit pointers the record takes 16 bytes, so the SID starts at offset 16 and the
        // whole answer is 32 bytes.
        WriteUserSid(reinterpret_cast<SID*>(value + sizeof(TOKEN_USER)));
        BOOL done = Answer(value, sizeof value, information, informationLength, returnLength);
        // The pointer is set only after the copy, and into the caller's buffer: the address of the
        // SID in the local array would dangle on return.
        if (done)
            static_cast<TOKEN_USER*>(information)->User.Sid = static_cast<BYTE*>(information) + sizeof(TOKEN_USER);
        return done;
    }
    case TokenElevation: {
        TOKEN_ELEVATION value{ProcessIsElevated() ? 1u : 0u};
        return Answer(&value, sizeof value, information, informationLength, returnLength);
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
}

// Limiting the count here also bounds the length computed by GetLengthSid and the loop in
// ConvertSidToStringSidW.
BOOL IsValidSid(PSID sid) noexcept {
    auto* value = static_cast<const SID*>(sid);
    return value && value->Revision == SID_REVISION && value->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(PSID sid) noexcept {
    if (!IsValidSid(sid)) return 0;
    return static_cast<DWORD>(offsetof(SID, SubAuthority) +
                              static_cast<const SID*>(sid)->SubAuthorityCount * sizeof(DWORD));
}

// On success the caller owns the string and releases it with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid) noexcept {
    if (stringSid) *stringSid = nullptr;
    if (TakeInjectedWin32Failure("ConvertSidToStringSidW")) return FALSE;
    if (!stringSid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    const auto* value = static_cast<const SID*>(sid);
    const BYTE* authority = value->IdentifierAuthority.Value;
    std::wstring text = L"S-1-";
    wchar_t part[32];
    // An authority that fits in 32 bits is written in decimal, so bytes 0,0,0,0,0,22 give "22". A
    // larger one is written as twelve hex digits: 1,0,0,0,0,0 gives "0x010000000000".
    if (authority[0] == 0 && authority[1] == 0) {
        // The first byte is widened before the shift because, as an int, a value of 128 or more
        // would reach the sign bit.
        unsigned long number = (static_cast<unsigned long>(authority[2]) << 24) | (authority[3] << 16) |
                               (authority[4] << 8) | authority[5];
        std::swprintf(part, 32, L"%lu", number);
    } else {
        std::swprintf(part, 32, L"0x%02X%02X%02X%02X%02X%02X", authority[0], authority[1], authority[2], authority[3],
                      authority[4], authority[5]);
    }
    text += part;
    const BYTE* subAuthorities = reinterpret_cast<const BYTE*>(value) + offsetof(SID, SubAuthority);
    for (BYTE i = 0; i < value->SubAuthorityCount; ++i) {
        DWORD subAuthority;
        std::memcpy(&subAuthority, subAuthorities + i * sizeof(DWORD), sizeof subAuthority);
        std::swprintf(part, 32, L"-%lu", static_cast<unsigned long>(subAuthority));
        text += part;
    }
    *stringSid = LocalAllocString(text.c_str());
    if (!*stringSid) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}
