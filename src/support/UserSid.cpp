/*
 * Reads the user's SID from the process token and gives it as UTF-8 text. One function does the
 * read at every call; the other keeps the first result.
 */
#include "support/UserSid.h"

#include <memory>

#include <errhandlingapi.h>
#include <processthreadsapi.h>
#include <sddl.h>
#include <securitybaseapi.h>
#include <winbase.h>
#include <winerror.h>

#include "support/Text.h"
#include "support/UniqueHandle.h"

namespace {

struct HeapFreer {
    void operator()(void* memory) const noexcept { HeapFree(GetProcessHeap(), 0, memory); }
};
struct LocalFreer {
    // ConvertSidToStringSidW allocates its text with LocalAlloc, so it needs this deleter and not
    // HeapFree.
    void operator()(wchar_t* memory) const noexcept { LocalFree(memory); }
};

}  // namespace

std::string ReadCurrentUserSidString() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token.put())) return {};

    DWORD size = 0;
    // The call without a buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and report the
    // size.
    if (GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    std::unique_ptr<void, HeapFreer> buffer(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (!buffer || !GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return {};

    LPWSTR text = nullptr;
    // The SID pointer leads into the buffer, which must outlive this call.
    if (!ConvertSidToStringSidW(static_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) return {};
    std::unique_ptr<wchar_t, LocalFreer> owned(text);
    return WideToUtf8(owned.get());
}

std::string GetCurrentUserSidString() {
    // An empty result of a failed first read is kept as well.
    static const std::string sid = ReadCurrentUserSidString();
    return sid;
}
