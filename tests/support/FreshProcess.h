#pragma once
// Values the program computes once per process (version, folders, identity) are tested in a
// new process of the test executable, which runs only the current test with the environment
// the test gives it. Inside that process InFreshProcess() is true.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

inline bool InFreshProcess() { return std::getenv("KIVOTOS_FRESH_PROCESS") != nullptr; }

// Runs the current test again, in `executable` (default: this one), with `environment` set on
// top of the current one. True when it passed there.
inline bool RunInFreshProcess(const std::vector<std::pair<std::string, std::string>>& environment,
                              std::filesystem::path executable = {}) {
    if (executable.empty()) executable = std::filesystem::read_symlink("/proc/self/exe");
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string program = executable.string();
    std::vector<char*> argv = {program.data(), filter.data(), nullptr};

    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        bool replaced = false;
        for (const auto& [name, value] : environment)
            if (std::strncmp(*variable, (name + "=").c_str(), name.size() + 1) == 0) replaced = true;
        if (!replaced) variables.emplace_back(*variable);
    }
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    variables.emplace_back("KIVOTOS_FRESH_PROCESS=1");
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
