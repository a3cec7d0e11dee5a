// The tool's entry on Linux, where the command line arrives as UTF-8.
#include <string>
#include <vector>

#include "Commands.h"
#include "support/Text.h"

int main(int argc, char** argv) {
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(Utf8ToWide(argv[i]));
    return RunKivotosConfig(arguments);
}
