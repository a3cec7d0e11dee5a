// The program's command-line reader, with the options the program accepts on either system.
#include <string>

#include "FuzzInput.h"
#include "app/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each byte one character: quotes, backslashes and spaces are what the reader looks at.
    const std::wstring text(data, data + size);
    SplitCommandLine(text);
    for (const auto& prefixes :
         {std::vector<std::wstring>{L"-", L"--"}, std::vector<std::wstring>{L"-", L"/", L"--"}}) {
        const CommandLineParts parts = ParseCommandLine(text, prefixes, {L"=", L":"});
        ConfigPathText(parts.Remainder);
    }
    return 0;
}
