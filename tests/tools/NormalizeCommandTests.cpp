/*
 * Runs the built tool's normalize command and compares its streams and exit code with exact text.
 * The expected output is computed with the same reader and writer functions the tests link, so
 * success means that the tool agrees with them; failures are compared with fixed error lines.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/ConfigReader.h"
#include "config/ConfigWriter.h"

namespace {

struct Run {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs the built tool with one file argument, capturing both streams.
Run RunTool(const std::string& command, const std::filesystem::path& file) {
    // Standard output comes through the pipe, so the error stream needs a file of its own to stay
    // separate.
    auto errFile = std::filesystem::temp_directory_path() / ("kivotos-config-err-" + std::to_string(::getpid()));
    std::string line = std::string(KIVOTOS_BINARY_DIR) + "/tools/kivotos-config " + command + " '" + file.string() +
                       "' 2>'" + errFile.string() + "'";
    Run run{};
    FILE* pipe = ::popen(line.c_str(), "r");
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) run.out.append(buffer.data(), n);
    int status = ::pclose(pipe);
    // Only a normal exit yields a code; death by a signal becomes -1 and fails both expected
    // values, 0 and 1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errFile);
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    std::filesystem::remove(errFile);
    return run;
}

// The caller removes the file. Binary mode keeps the byte order mark and the text exactly as
// given.
std::filesystem::path WriteTemporary(const std::string& name, const std::string& bytes) {
    auto path = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace

TEST(NormalizeCommand, PrintsTheTextStartupWouldWriteBack) {
    auto example = std::filesystem::path(KIVOTOS_SOURCE_DIR) / "examples" / "Example.kvt";
    std::ifstream file(example, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), {});
    auto run = RunTool("normalize", example);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The tool may add nothing of its own, not even a final line break, or the texts differ.
    EXPECT_EQ(run.out, SerializeVmConfig(ParseVmConfig(content)));
    EXPECT_EQ(run.err, "");
}

TEST(NormalizeCommand, ReportsFailuresAsTheErrorPageLine) {
    const std::string bom = "\xEF\xBB\xBF";
    // Each row fails at a later point: the byte order mark, then the version, then a required key.
    // The last one expects the JSON library's own message to be passed on word for word.
    struct Case {
        std::string name;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"nobom.kvt", "{}", "[0x80070057] - UTF-8 with BOM is required.\n"},
        {"version.kvt",
         bom +
             R"({"Kivotos":{"Type":"VirtualMachine","Version":2,"GuestType":"Linux","Name":"a","ProcessorCount":1,"MemorySize":1}})",
         "[0x80004005] - Invalid Version\n"},
        {"noname.kvt", bom + R"({"Kivotos":{"Type":"VirtualMachine","GuestType":"Linux"}})",
         "[0x80004005] - [json.exception.out_of_range.403] key 'Name' not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = WriteTemporary(c.name, c.bytes);
        auto run = RunTool("normalize", path);
        // Removed before the checks, so a failed expectation leaves no file behind.
        std::filesystem::remove(path);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.line);
    }
    // Here the folder is missing too, which gives code 3, path not found, in the low digits
    // instead of 2, file not found.
    auto missing = RunTool("normalize", "/nonexistent/folder/machine.kvt");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "[0x80070003] - The system cannot find the path specified.\n");
}
