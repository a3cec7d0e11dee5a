#pragma once
// The program's trace: one line per event for whoever watches the process, and nothing when
// nobody asked for it.
#include <string_view>

bool ProgramTraceEnabled();
void TraceProgram(std::string_view line);
// A failure when nobody is there to see a page (the end of the session): written whether or not
// the trace is on.
void ReportUnseen(std::string_view line);
