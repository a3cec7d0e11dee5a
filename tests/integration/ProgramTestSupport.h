#pragma once
// Runs the built program as a person would: a child process with a command line, a scenario
// for the virtual user and the host's settings in its environment, on a host of the test's own.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>

#include "platform/xaml/ApplicationFolder.h"
#include "platform/host/process/ChildProcess.h"
#include "platform/host/HostState.h"
#include "support/Text.h"
#include "xamlhost/LocalizedStrings.h"

namespace integration {

inline const std::string ProgramPath = KIVOTOS_BINARY_DIR "/apps/kivotos";

struct RunResult {
    DWORD exitCode = 0;
    std::string errors;  // the program's standard error: host trace, user steps, failures
};

inline std::string Localized(const wchar_t* key) { return WideToUtf8(std::wstring(GetLocalizedStringOrKey(key))); }

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = host_.path() / "work";
        std::filesystem::create_directories(folder);
        configurationPath = folder / "Test.kvt";
    }

    void WriteConfiguration(const std::string& text, const std::filesystem::path& path = {}) {
        std::ofstream file(path.empty() ? configurationPath : path, std::ios::binary | std::ios::trunc);
        file << "\xEF\xBB\xBF" << text;
    }
    nlohmann::json ReadConfiguration(const std::filesystem::path& path = {}) const {
        std::ifstream file(path.empty() ? configurationPath : path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(file)), {});
        return nlohmann::json::parse(text.substr(3))["Kivotos"];
    }

    // Runs the program with `arguments` and `scenario` (none when empty); `environment` comes
    // on top of a clean host setting. A run that does not end within a minute is killed.
    RunResult Run(const std::vector<std::string>& arguments, const std::string& scenario,
                  platform::host::EnvironmentChanges environment = {}, const std::string& program = ProgramPath) {
        RunResult result;
        HANDLE process = Start(arguments, scenario, std::move(environment), program);
        if (!process) {
            ADD_FAILURE() << "the program does not start: " << GetLastError();
            return result;
        }
        if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) {
            ::kill(platform::host::ChildProcessId(process), SIGKILL);
            WaitForSingleObject(process, INFINITE);
            ADD_FAILURE() << "the program did not end";
        }
        GetExitCodeProcess(process, &result.exitCode);
        CloseHandle(process);
        std::ifstream errors(folder / "errors.txt", std::ios::binary);
        result.errors.assign(std::istreambuf_iterator<char>(errors), {});
        return result;
    }

    // Starts the program as Run does and leaves it running; the caller waits for and closes
    // the process handle (null when it did not start).
    HANDLE Start(const std::vector<std::string>& arguments, const std::string& scenario,
                 platform::host::EnvironmentChanges environment = {}, const std::string& program = ProgramPath) {
        const auto scenarioPath = folder / "scenario.txt";
        const auto errorsPath = folder / "errors.txt";
        std::ofstream(scenarioPath, std::ios::trunc) << scenario;
        platform::host::EnvironmentChanges changes = {
            {"KIVOTOS_USER_SCENARIO", scenario.empty() ? std::nullopt : std::optional(scenarioPath.string())},
            {"KIVOTOS_USER_SCENARIO_START", std::nullopt},
            {"KIVOTOS_HOST_TRACE", "1"},
            {"KIVOTOS_HOST_ELEVATED", std::nullopt},
            {"KIVOTOS_HOST_VMMS", std::nullopt},
            {"KIVOTOS_HOST_FAULTS", std::nullopt},
            {"KIVOTOS_HOST_PACKAGE_ROOT", std::nullopt},
            {"KIVOTOS_HOST_OPENER", "none"},
            // Off any screen the test machine may have: the scenario plays the person.
            {"KIVOTOS_PRESENTER", "headless"},
            {"XDG_DATA_HOME", (host_.path() / "data").string()},
        };
        for (auto& [name, value] : environment) {
            bool replaced = false;
            for (auto& change : changes)
                if (change.first == name) {
                    change.second = value;
                    replaced = true;
                }
            if (!replaced) changes.emplace_back(name, value);
        }
        return platform::host::StartChildProcess(program, arguments, changes, errorsPath.string());
    }

    std::filesystem::path folder;
    std::filesystem::path configurationPath;

private:
    platform::host::ScopedHostStateFolder host_;
};

// How many times `text` holds `part`.
inline int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

}  // namespace integration
