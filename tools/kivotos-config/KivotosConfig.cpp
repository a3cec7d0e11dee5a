// kivotos-config: checks a configuration file the way the program reads it; the commands by name.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "config/ConfigFile.h"
#include "config/ConfigWriter.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/Text.h"

namespace {

int Usage() {
    std::fputs(
        "usage: kivotos-config check FILE\n"
        "       kivotos-config normalize FILE\n"
        "       kivotos-config document FILE\n"
        "       kivotos-config new-disk FILE SIZE\n"
        "  check      list what Kivotos would stop on in FILE, and every value it would ignore, change or drop\n"
        "             when it writes FILE back (exit 0: nothing, 1: an error, 2: only such values)\n"
        "  normalize  read FILE as Kivotos does at start and print the text it writes back\n"
        "  document   print the compute system document Kivotos would send for FILE on this host\n"
        "  new-disk   create the virtual hard disk FILE (.vhd or .vhdx) of SIZE bytes (or with K, M, G, T)\n",
        stderr);
    // Differs from the 1 of a failed command; check also returns 2 when it finds only warnings.
    return 2;
}

// The same line the error page shows.
void ReportError(const winrt::hresult_error& error) {
    std::string line = WideToUtf8(FormatWide(L"[0x%08lX] - %s", error.code(), error.message().c_str()));
    // The message is an argument and not the format, so a percent sign in it is printed as it
    // stands.
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Loads and serializes without touching the file. Errors in either step leave as exceptions for
// RunKivotosConfig to report.
int Normalize(const std::wstring& path) {
    std::string text = SerializeVmConfig(LoadVmConfigFile(GetAbsolutePath(path)).Config);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace

int RunKivotosConfig(const std::vector<std::wstring>& arguments) {
    if (arguments.size() < 2) return Usage();
    const std::wstring_view command = arguments[0];
    // The count is checked before any argument is used: new-disk takes a file and a size, the rest
    // a file. An unknown name with one argument passes here and ends at the Usage call below.
    if (arguments.size() != (command == L"new-disk" ? 3u : 2u)) return Usage();
    const std::wstring& path = arguments[1];
    try {
        // The inner handler reports a command's failure; the outer one catches a failure of the
        // reporting itself, such as running out of memory while the line is built.
        try {
            if (command == L"check") return RunCheckCommand(path);
            if (command == L"normalize") return Normalize(path);
            if (command == L"document") return RunDocumentCommand(path);
            if (command == L"new-disk") return RunNewDiskCommand(path, WideToUtf8(arguments[2]));
            return Usage();
        } catch (...) {
            ReportError(ToHResultError());
            return 1;
        }
    } catch (...) {
        // Fixed text, so nothing has to be converted or allocated here.
        std::fputs("[0x80004005] - Unexpected failure\n", stderr);
        return 1;
    }
}
