// Naming the platform's threads, and the trace of a failure that ended one.
#include "kernel/ThreadStart.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

#include "kernel/SwallowedFailure.h"

namespace platform {

ThreadName::ThreadName(std::string_view name) noexcept {
    std::copy_n(name.begin(), std::min(name.size(), text_.size() - 1), text_.begin());
}

void NameThisThread(const ThreadName& name) noexcept { ::pthread_setname_np(::pthread_self(), name.c_str()); }

void TraceEscapedFailure(const ThreadName& name) noexcept {
    // No allocation: the failure may be that memory ran out.
    std::array<char, 48> step{};
    std::snprintf(step.data(), step.size(), "the thread '%s'", name.c_str());
    TraceSwallowed(step.data());
}

}  // namespace platform
