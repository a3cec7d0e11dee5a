// The tool's entry on Windows: the narrow argv is in the console's code page, which need not
// hold every path, so the arguments come from the wide command line.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <errhandlingapi.h>
#include <shellapi.h>
#include <winbase.h>

#include "Commands.h"

namespace {

struct LocalFreeDeleter {
    void operator()(LPWSTR* arguments) const noexcept { LocalFree(arguments); }
};

}  // namespace

int main() {
    int count = 0;
    std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!argv) {
        std::fprintf(stderr, "[0x%08lX] - The command line cannot be read\n",
                     static_cast<unsigned long>(HRESULT_FROM_WIN32(GetLastError())));
        return 1;
    }
    std::vector<std::wstring> arguments;
    for (int i = 1; i < count; ++i) arguments.emplace_back(argv.get()[i]);
    return RunKivotosConfig(arguments);
}
