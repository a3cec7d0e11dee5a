#include "support/OwnerOnlyFile.h"

#include <memory>

#include <errhandlingapi.h>
#include <fileapi.h>
#include <sddl.h>
#include <winbase.h>
#include <winerror.h>

#include "support/Errors.h"
#include "support/Files.h"
#include "support/UniqueHandle.h"

namespace {

struct LocalFreer {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

// A protected list that grants the owner everything and nobody else anything.
constexpr wchar_t OwnerOnly[] = L"D:P(A;;FA;;;OW)";

}  // namespace

void WriteOwnerOnlyBomUtf8File(const std::wstring& path, std::string_view text) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(OwnerOnly, SDDL_REVISION_1, &descriptor, nullptr))
        ThrowLastError();
    std::unique_ptr<void, LocalFreer> held(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    UniqueHandle made(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!made && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) ThrowLastError();
    made.reset();
    WriteBomUtf8File(path, text);
}
