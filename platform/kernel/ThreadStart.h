#pragma once
// Where every thread of the platform starts: named, so that a debugger, ps and a core dump
// tell them apart, and with a failure escaping its body traced instead of ending the process
// wherever the process can go on without that thread.
#include <array>
#include <string_view>
#include <thread>
#include <utility>

namespace platform {

enum class EscapingFailure {
    Traced,       // the thread ends and the trace says why; the process goes on
    EndsProgram,  // as an unhandled failure does on Windows: std::terminate
};

// At most 15 bytes of the name are kept, the kernel's limit for a thread's name.
class ThreadName {
public:
    explicit ThreadName(std::string_view name) noexcept;
    const char* c_str() const noexcept { return text_.data(); }

private:
    std::array<char, 16> text_{};
};

void NameThisThread(const ThreadName& name) noexcept;
// Call only inside a catch block on the thread that failed.
void TraceEscapedFailure(const ThreadName& name) noexcept;

// Fails as std::thread's start does (std::system_error when no thread can be made).
template <class Body>
std::thread StartThread(std::string_view name, Body body, EscapingFailure escaping = EscapingFailure::Traced) {
    return std::thread([name = ThreadName(name), body = std::move(body), escaping]() mutable {
        NameThisThread(name);
        if (escaping == EscapingFailure::EndsProgram) return body();
        try {
            body();
        } catch (...) {
            TraceEscapedFailure(name);
        }
    });
}

}  // namespace platform
