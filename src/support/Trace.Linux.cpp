// On Linux the trace goes to standard error beside the host's, when KIVOTOS_HOST_TRACE=1.
#include "support/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

bool ProgramTraceEnabled() {
    const char* value = std::getenv("KIVOTOS_HOST_TRACE");
    return value && std::string_view(value) == "1";
}

void TraceProgram(std::string_view line) {
    if (!ProgramTraceEnabled()) return;
    const std::string text = "[kivotos] " + std::string(line) + "\n";
    std::fputs(text.c_str(), stderr);
}

void ReportUnseen(std::string_view line) {
    const std::string text = "kivotos: " + std::string(line) + "\n";
    std::fputs(text.c_str(), stderr);
}
