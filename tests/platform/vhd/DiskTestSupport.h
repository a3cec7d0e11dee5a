/*
 * Gives the disk tests a directory to write in and a way to run shell commands on what they wrote.
 * TempFolder owns its directory from construction to destruction, so images must be closed and
 * checked while it is in scope. Quoted prepares a path for the command line RunCommand passes to
 * the shell, and the qemu check behind the skip macro is built on RunCommand too.
 */
#pragma once
// A private folder per test, and running the qemu tools that check our images.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace vhdtest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivotos-vhd-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs a writable buffer, and the name is
        // final only after the call.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        // Directory order is unspecified, so names are sorted to compare with a fixed list.
        // Subfolders are named but not entered.
        for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    // Stays -1 when the pipe cannot be opened, and is -1 too when the shell ends by a signal.
    int exitCode = -1;
    std::string output;  // standard output and error
};

inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, read);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single quotes keep spaces and $ literal for the shell; the path itself must hold no single
// quote.
inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

inline bool HaveQemuTools() { return RunCommand("command -v qemu-img && command -v qemu-io").exitCode == 0; }

// Use it directly in a test body: GTEST_SKIP returns from the function it stands in.
#define SKIP_WITHOUT_QEMU()                                                                           \
    if (!vhdtest::HaveQemuTools())                                                                    \
    GTEST_SKIP() << "qemu-img and qemu-io are not installed (scripts/setup.sh installs qemu-utils); " \
                    "the images cannot be checked by a second reader"

// A file that cannot be opened gives an empty vector, so callers check the size before indexing.
inline std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vhdtest
