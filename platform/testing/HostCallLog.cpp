// The log of what the host was given, kept for the test that reads it.
#include "testing/HostCallLog.h"

#include <mutex>
#include <utility>

namespace platform::host {

namespace {

struct CallLog {
    std::mutex mutex;
    std::vector<ReceivedCall> calls;
};

// Never destroyed: service threads still running while the process exits record their calls.
CallLog& TheLog() {
    static auto* log = new CallLog;
    return *log;
}

// From the program's start, so that a test reads the calls made before it first asks.
[[maybe_unused]] const bool recording = [] {
    SetCallRecorder([](ReceivedCall call) {
        auto& log = TheLog();
        std::lock_guard lock(log.mutex);
        log.calls.push_back(std::move(call));
    });
    return true;
}();

}  // namespace

std::vector<ReceivedCall> ReceivedCalls(std::string_view function) {
    auto& log = TheLog();
    std::lock_guard lock(log.mutex);
    if (function.empty()) return log.calls;
    std::vector<ReceivedCall> selected;
    for (const auto& call : log.calls)
        if (call.function == function) selected.push_back(call);
    return selected;
}

void ClearReceivedCalls() {
    auto& log = TheLog();
    std::lock_guard lock(log.mutex);
    log.calls.clear();
}

}  // namespace platform::host
