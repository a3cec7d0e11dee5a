// The platform's one thread start: its threads' names and what a failure escaping one does.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "kernel/ThreadStart.h"

namespace {

// Starts threads through StartThread and looks at what each leaves behind: its name, its trace
// line, or the end of the process. NameSeenBy reads the name inside the new thread and joins
// before it returns, so the captured local outlives the thread and is complete when read.
std::string NameSeenBy(std::string_view given) {
    std::string seen;
    platform::StartThread(given, [&] {
        // Linux allows a thread name 15 characters and a terminating null, so the 26 characters of
        // "a-name-longer-than-fifteen" come back as the first 15, "a-name-longer-t".
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        seen = name;
    }).join();
    return seen;
}

TEST(ThreadStart, NamesTheThreadWithinTheKernelsLimit) {
    EXPECT_EQ(NameSeenBy("pipe-relay"), "pipe-relay");
    EXPECT_EQ(NameSeenBy("a-name-longer-than-fifteen"), "a-name-longer-t");
}

TEST(ThreadStart, AFailureEscapingATracedThreadEndsOnlyThatThreadAndIsTraced) {
    ::setenv("KIVOTOS_HOST_TRACE", "1", 1);
    testing::internal::CaptureStderr();
    // The join comes before the capture is read, so the thread has already written its line.
    platform::StartThread("mount-watch", [] { throw std::runtime_error("the table is gone"); }).join();
    ::unsetenv("KIVOTOS_HOST_TRACE");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[host] the thread 'mount-watch' failed: the table is gone\n");
}

TEST(ThreadStartDeathTest, AFailureEscapingAProgramThreadEndsTheProcess) {
    // The empty pattern accepts whatever the dying child prints; only its death is checked.
    EXPECT_DEATH(platform::StartThread(
                     "program", [] { throw std::runtime_error("unhandled"); }, platform::EscapingFailure::EndsProgram)
                     .join(),
                 "");
}

}  // namespace
