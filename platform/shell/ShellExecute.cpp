// ShellExecuteExW: how the host's shell opens things. "open" of an address or an existing file
// runs the desktop's opener, detached: KIVOTOS_HOST_OPENER names it (default: xdg-open on the
// PATH; "none": there is no opener, as on a machine without a desktop). The opener runs with the
// address or path as its only argument (no shell reads it), in a session of its own, with its
// standard streams on /dev/null. "runas" first asks the user agent's elevation prompt
// (declined: ERROR_CANCELLED), then goes to the host's elevated-launch handler.
#include <shellapi.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include <errhandlingapi.h>
#include <winerror.h>

#include "host/FaultInjection.h"
#include "host/process/ElevatedLaunchHandler.h"
#include "host/process/ProcessLastError.h"
#include "kernel/LinuxErrors.h"
#include "kernel/SessionEndSignals.h"
#include "kernel/UserAgent.h"
#include "kernel/UtfText.h"

extern char** environ;

using namespace platform;
using namespace platform::host;

namespace {

nlohmann::json Text(LPCWSTR text) { return text ? nlohmann::json(WideToUtf8(text)) : nlohmann::json(nullptr); }

bool EqualsIgnoringCase(LPCWSTR text, const wchar_t* expected) {
    for (; *text && *expected; ++text, ++expected)
        if (std::towlower(*text) != std::towlower(*expected)) return false;
    return *text == *expected;
}

BOOL Fail(SHELLEXECUTEINFOW* info, DWORD error, int shellError) {
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(shellError));
    SetLastError(error);
    return FALSE;
}

// "scheme:..." with a scheme of two or more characters (one letter and a colon is a drive).
bool IsAddress(const std::string& text) {
    auto colon = text.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string PercentDecode(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The local file a "file:" address names, or empty when it names another host.
std::string FileOfAddress(const std::string& address) {
    std::string rest = address.substr(5);
    if (rest.rfind("//", 0) == 0) {
        rest = rest.substr(2);
        auto slash = rest.find('/');
        std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return {};
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    auto end = rest.find_first_of("?#");
    return PercentDecode(rest.substr(0, end));
}

bool Exists(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

std::string FindOpener() {
    const char* setting = std::getenv("KIVOTOS_HOST_OPENER");
    std::string name = setting && *setting ? setting : "xdg-open";
    if (name == "none") return {};
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        auto end = folders.find(':', start);
        std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

// Runs the opener detached: a child starts a session and forks the opener, then ends at once,
// so that the opener is never this process's child to reap. A pipe closed on exec tells
// whether the opener could be started. Only async-signal-safe calls happen after the fork.
DWORD RunDetached(const std::string& program, const std::string& argument) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Win32ErrorFromErrno(errno);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        if (null >= 0) ::close(null);
        return Win32ErrorFromErrno(error);
    }
    if (child == 0) {
        ::setsid();
        UnblockSignalsInChild();
        pid_t opener = ::fork();
        if (opener == 0) {
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execve(program.c_str(), argv.data(), environ);
            int error = errno;
            [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(opener < 0 ? 1 : 0);
    }
    ::close(report[1]);
    if (null >= 0) ::close(null);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) return Win32ErrorFromErrno(error);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ERROR_NO_SYSTEM_RESOURCES;
    return ERROR_SUCCESS;
}

BOOL Open(SHELLEXECUTEINFOW* info) {
    std::string target = WideToUtf8(info->lpFile);
    if (target.empty()) return Fail(info, ERROR_FILE_NOT_FOUND, SE_ERR_FNF);
    if (IsAddress(target)) {
        std::string scheme = target.substr(0, 5);
        for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme == "file:") {
            std::string file = FileOfAddress(target);
            if (file.empty() || !Exists(file)) return Fail(info, ERROR_FILE_NOT_FOUND, SE_ERR_FNF);
        }
    } else {
        std::filesystem::path path = target;
        if (path.is_relative()) {
            // An absolute path also keeps a name that starts with '-' from reading as an option.
            std::filesystem::path base = info->lpDirectory && *info->lpDirectory
                                             ? std::filesystem::path(WideToUtf8(info->lpDirectory))
                                             : std::filesystem::current_path();
            path = base / path;
        }
        target = path.lexically_normal().string();
        if (!Exists(target)) return Fail(info, ERROR_FILE_NOT_FOUND, SE_ERR_FNF);
    }
    std::string opener = FindOpener();
    if (opener.empty()) return Fail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
    DWORD error = RunDetached(opener, target);
    if (error != ERROR_SUCCESS)
        return Fail(info, error, error == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : SE_ERR_NOASSOC);
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
    return TRUE;
}

}  // namespace

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) noexcept {
    if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->hProcess = nullptr;
    try {
        RecordCall("ShellExecuteExW", {{"verb", Text(info->lpVerb)},
                                       {"file", Text(info->lpFile)},
                                       {"parameters", Text(info->lpParameters)},
                                       {"directory", Text(info->lpDirectory)},
                                       {"show", info->nShow},
                                       {"mask", info->fMask}});
        if (TakeInjectedWin32Failure("ShellExecuteExW")) {
            info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(SE_ERR_NOASSOC));
            return FALSE;
        }
        if (!info->lpFile) return Fail(info, ERROR_FILE_NOT_FOUND, SE_ERR_FNF);
        if (!info->lpVerb || !*info->lpVerb || EqualsIgnoringCase(info->lpVerb, L"open")) return Open(info);
        if (EqualsIgnoringCase(info->lpVerb, L"runas")) {
            // The elevation prompt comes first; declining it is the user's cancel.
            if (!CurrentUserAgent().ConfirmElevation(info->lpFile))
                return Fail(info, ERROR_CANCELLED, SE_ERR_ACCESSDENIED);
            ElevatedLaunchHandler handler = CurrentElevatedLaunchHandler();
            if (!handler) return Fail(info, ERROR_NOT_SUPPORTED, SE_ERR_NOASSOC);
            return handler(*info);
        }
        return Fail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
    } catch (...) {
        return Fail(info, ERROR_NOT_ENOUGH_MEMORY, SE_ERR_NOASSOC);
    }
}
