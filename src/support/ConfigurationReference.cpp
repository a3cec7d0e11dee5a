#include "support/ConfigurationReference.h"

#include <shellapi.h>

#include "support/DocumentFolder.h"
#include "support/Text.h"

namespace {

// Characters that would end or change the path part of an address (a space, '#', '%', '?')
// are escaped, so that any folder name gives the address of the same file.
std::wstring EscapeForAddress(const std::wstring& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : WideToUtf8(path)) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/' || c == ':' || c == '\\';
        if (plain) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 0x0F];
        }
    }
    return Utf8ToWide(escaped);
}

// The address of a file in the folder the program's documents are installed in.
std::wstring AddressInDocumentFolder(const wchar_t* name) {
    return L"file://" + EscapeForAddress(DocumentFolder()) + name;
}

}  // namespace

bool OpenAddress(const std::wstring& address) {
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof(request);
    request.lpVerb = L"open";
    request.lpFile = address.c_str();
    request.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&request) != FALSE;
}

std::wstring ConfigurationReferenceAddress() { return AddressInDocumentFolder(L"/doc/ConfigurationReference.html"); }

bool OpenConfigurationReference() { return OpenAddress(ConfigurationReferenceAddress()); }

std::wstring ProjectPageAddress() { return AddressInDocumentFolder(L"/README.md"); }
