/*
 * Runs the built tool's check command through a shell and compares exit code, output and error
 * text exactly. Findings are expected on standard output, while a file that cannot be read is
 * reported on standard error.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct CheckRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the tool from the fixtures' folder, so that lines name the file as it was given.
CheckRun Check(const std::string& file) {
    // The process id keeps test processes that run at the same time from sharing this file.
    const auto errFile = std::filesystem::temp_directory_path() / ("kivotos-check-err-" + std::to_string(::getpid()));
    const std::string command = "cd '" KIVOTOS_SOURCE_DIR "/tests/config/files' && '" KIVOTOS_BINARY_DIR
                                "/tools/kivotos-config' check '" +
                                file + "' 2>'" + errFile.string() + "'";
    CheckRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    // The pipe is read to its end before it is closed, so output longer than the buffer arrives
    // whole.
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) run.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // A tool ended by a signal has no exit code and gives -1, which matches no expected value.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errFile);
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    std::filesystem::remove(errFile);
    return run;
}

}  // namespace

TEST(CheckCommand, PrintsOneLineAFindingAndExitsByTheWorst) {
    // Exit code 0 means no findings, 1 an error and 2 nothing worse than warnings. The first path
    // climbs three folders, from the fixtures' folder to the source root.
    struct Case {
        const char* file;
        int exitCode;
        const char* out;
    } cases[] = {
        {"../../../examples/Linux.kvt", 0, ""},
        {"clean-defaults.kvt", 0, ""},
        {"error-version.kvt", 1, "error-version.kvt:4:16: error: Kivotos.Version: Invalid Version\n"},
        {"warning-gpu.kvt", 2,
         "warning-gpu.kvt:8:32: warning: Kivotos.Gpu.AssignmentMode: \"List\" needs a list in \"SelectedDevices\": "
         "read as \"Disabled\"\n"
         "warning-gpu.kvt:8:61: warning: Kivotos.Gpu.SelectedDevices[0]: entry dropped: 5 is not a text\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const CheckRun run = Check(c.file);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(CheckCommand, AFileItCannotReadIsTheErrorLineOfTheOtherCommands) {
    const CheckRun run = Check("missing.kvt");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "[0x80070002] - The system cannot find the file specified.\n");
}
