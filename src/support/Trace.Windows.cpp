// On Windows the trace goes to the debugger's output (OutputDebugStringW), when the
// environment variable KIVOTOS_TRACE is 1: a desktop program has no standard error to read.
#include "support/Trace.h"

#include <windows.h>

#include <string>

#include "support/Text.h"

bool ProgramTraceEnabled() {
    wchar_t value[4] = {};
    const DWORD length = GetEnvironmentVariableW(L"KIVOTOS_TRACE", value, 4);
    return length == 1 && value[0] == L'1';
}

void TraceProgram(std::string_view line) {
    if (!ProgramTraceEnabled()) return;
    const std::wstring text = L"[kivotos] " + Utf8ToWide(line) + L"\n";
    OutputDebugStringW(text.c_str());
}

void ReportUnseen(std::string_view line) {
    const std::wstring text = L"[kivotos] " + Utf8ToWide(line) + L"\n";
    OutputDebugStringW(text.c_str());
}
