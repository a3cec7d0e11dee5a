/*
 * Rebuilds one Windows-style command line from the argument list Linux keeps in
 * /proc/self/cmdline. The first GetCommandLineW call splits that list at its NUL bytes, converts
 * each argument from UTF-8, quotes it where needed and joins them with spaces. Later calls return
 * the same buffer, so a caller that writes through the pointer changes what the others see.
 */
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <processenv.h>

#include "kernel/SwallowedFailure.h"
#include "kernel/UtfText.h"

namespace {

// The inverse of the runtime's argument splitting: backslashes are doubled only where they
// precede a quote.
void AppendQuoted(std::wstring& line, const std::wstring& argument, bool programName) {
    bool needsQuotes = argument.empty() || argument.find_first_of(L" \t\"") != std::wstring::npos;
    if (!needsQuotes) {
        line += argument;
        return;
    }
    if (programName) {
        // The program name has no escapes; a path holding quotes cannot occur.
        line += L'"' + argument + L'"';
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // One backslash before a quote becomes three: two that read back as the backslash and
            // one that escapes the quote.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring BuildCommandLine() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\0') {
            arguments.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < raw.size()) arguments.push_back(raw.substr(start));
    std::wstring line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) line += L' ';
        AppendQuoted(line, platform::Utf8ToWide(arguments[i]), i == 0);
    }
    return line;
}

}  // namespace

LPWSTR GetCommandLineW() noexcept {
    // Never destroyed: threads still running while the process exits use it.
    static std::wstring& line = *new std::wstring;
    static std::once_flag once;
    try {
        // A build that throws leaves the flag unset, so the next call tries again; this one
        // returns an empty string.
        std::call_once(once, [] { line = BuildCommandLine(); });
    } catch (...) {
        platform::TraceSwallowed("building the command line");
    }
    return line.data();
}
