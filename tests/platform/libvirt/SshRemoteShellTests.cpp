// Quoting a command's words for the server's shell, read back by a real POSIX shell.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/compute/libvirt/SshCommandProcess.h"
#include "host/compute/libvirt/SshRemoteShell.h"
#include "kernel/ServiceFailure.h"
#include "platform/libvirt/SshHostileWords.h"

namespace {

using platform::host::QuoteForRemoteShell;
using platform::host::RemoteCommandLine;

// Checks the quoting from two sides: real shells run a quoted printf line whose output must equal
// the hostile words, and a few words are compared with their exact quoted form. The canary path
// carries the process id, so parallel runs do not share it, and the file would appear if a shell
// ran one of the touch words.
TEST(SshRemoteShell, EveryWordReachesTheProgramAsItWasWithNothingExpanded) {
    std::string canary = std::filesystem::temp_directory_path() / ("kivotos-quote-canary-" + std::to_string(getpid()));
    std::vector<std::string> argv{"printf", "%s\\n"};
    auto words = HostileWords(canary);
    argv.insert(argv.end(), words.begin(), words.end());
    // The line as the server's login shell gets it: sh -c LINE.
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
        SCOPED_TRACE(shell);
        platform::host::SshCommandProcess process(shell, {"-c", RemoteCommandLine(argv)},
                                                  canary + ".errors-" +
                                                      std::filesystem::path(shell).filename().string());
        std::string output;
        ASSERT_TRUE(process.ReadOutputToEnd(output, std::chrono::seconds(10)));
        EXPECT_EQ(process.Wait(std::chrono::seconds(10)), 0) << process.Errors();
        EXPECT_EQ(output, ExpectedPrintfOutput(words));
        EXPECT_FALSE(std::filesystem::exists(canary)) << "a word was run as a command";
    }
}

TEST(SshRemoteShell, QuotesEveryWordByOneRuleAndRefusesWhatCannotBePassed) {
    EXPECT_EQ(QuoteForRemoteShell("plain"), "'plain'");
    // Without the quotes an empty word would vanish from the line and the words after it would
    // move up one place.
    EXPECT_EQ(QuoteForRemoteShell(""), "''");
    // Nothing can be escaped inside single quotes, so the quote closes them, adds \' and opens
    // them again: it's becomes 'it'\''s'.
    EXPECT_EQ(QuoteForRemoteShell("it's"), "'it'\\''s'");
    EXPECT_EQ(RemoteCommandLine({"test", "-S", "/a b"}), "'test' '-S' '/a b'");
    EXPECT_THROW(QuoteForRemoteShell(std::string("a\0b", 3)), platform::ServiceFailure);
    // An empty list names no program to run.
    EXPECT_THROW(RemoteCommandLine({}), platform::ServiceFailure);
}

}  // namespace
