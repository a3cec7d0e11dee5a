#pragma once
// A failure the program goes on without: traced with the step that failed, never thrown on.
#include <string_view>

// Call only inside a catch block: traces "<step> failed: <the exception's message>".
void TraceSwallowed(std::string_view step) noexcept;
