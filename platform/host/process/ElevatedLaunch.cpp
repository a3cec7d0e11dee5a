#include "host/process/ElevatedLaunch.h"

#include <linuxentry.h>

#include <mutex>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <winerror.h>

#include "host/process/ChildProcess.h"
#include "host/process/ElevatedLaunchHandler.h"
#include "kernel/UtfText.h"

namespace platform::host {

namespace {

std::mutex environmentMutex;
EnvironmentChanges extraEnvironment;

}  // namespace

void SetElevatedLaunchEnvironment(const std::string& name, std::optional<std::string> value) {
    std::lock_guard lock(environmentMutex);
    // Keeps one entry for each name, so a later setting replaces an earlier one.
    for (auto& each : extraEnvironment)
        if (each.first == name) {
            each.second = std::move(value);
            return;
        }
    extraEnvironment.emplace_back(name, std::move(value));
}

// Backslashes are literal unless a quote follows; then each pair gives one, and an odd one left
// over makes the quote literal. So a\\\"b "c d" gives a\"b and c d. An unclosed quote runs to the
// end of the text.
std::vector<std::wstring> SplitParameters(const std::wstring& parameters) {
    std::vector<std::wstring> arguments;
    std::size_t i = 0;
    const std::size_t n = parameters.size();
    for (;;) {
        while (i < n && (parameters[i] == L' ' || parameters[i] == L'\t')) ++i;
        if (i >= n) break;
        std::wstring argument;
        bool quoted = false;
        while (i < n) {
            wchar_t c = parameters[i];
            if (!quoted && (c == L' ' || c == L'\t')) break;
            if (c == L'\\') {
                std::size_t run = 0;
                while (i < n && parameters[i] == L'\\') {
                    ++run;
                    ++i;
                }
                // After an even run the quote is left unread, so the next pass opens or closes
                // quoting with it.
                if (i < n && parameters[i] == L'"') {
                    argument.append(run / 2, L'\\');
                    if (run % 2) {
                        argument += L'"';
                        ++i;
                    }
                } else {
                    argument.append(run, L'\\');
                }
                continue;
            }
            if (c == L'"') {
                // Inside quotes a doubled quote stands for one and quoting goes on: "a""b" gives
                // a"b.
                if (quoted && i + 1 < n && parameters[i + 1] == L'"') {
                    argument += L'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument += c;
            ++i;
        }
        // Reached even when nothing was collected, so "" yields an empty argument.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

BOOL LaunchElevated(SHELLEXECUTEINFOW& request) {
    if (!request.lpFile || !*request.lpFile) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::vector<std::string> arguments;
    if (request.lpParameters)
        for (const auto& each : SplitParameters(request.lpParameters)) arguments.push_back(WideToUtf8(each));
    EnvironmentChanges environment;
    {
        // Copied so that the lock is not held while the process starts.
        std::lock_guard lock(environmentMutex);
        environment = extraEnvironment;
    }
    environment.emplace_back("KIVOTOS_HOST_ELEVATED", "1");
    HANDLE process = StartChildProcess(WideToUtf8(request.lpFile), arguments, environment);
    if (!process) {
        // Failures other than a missing file are all reported as access denied; the last error
        // keeps the detail.
        request.hInstApp = reinterpret_cast<HINSTANCE>(
            static_cast<INT_PTR>(GetLastError() == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF : SE_ERR_ACCESSDENIED));
        return FALSE;
    }
    // By the shell's convention a value above 32 means success.
    request.hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
    // Closing the handle does not end the child, which runs on unobserved by the caller.
    if (request.fMask & SEE_MASK_NOCLOSEPROCESS)
        request.hProcess = process;
    else
        CloseHandle(process);
    return TRUE;
}

void InstallElevatedLaunch() { SetElevatedLaunchHandler(LaunchElevated); }

}  // namespace platform::host
