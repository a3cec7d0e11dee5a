/*
 * Checks the shell functions against the real file system and a real child process: where the
 * local data folder lies, how a file or address reaches the opener, and how an elevated launch is
 * approved and handed on. Each test works in its own temporary folder and steers the shell through
 * environment variables, a scripted package identity, a user agent or a launch handler. These
 * outlive a single call, so they are put back by scope, by TearDown or by hand at the end of the
 * test. The opener reports through a file in the folder, which Opened waits for.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <combaseapi.h>
#include <errhandlingapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winerror.h>

#include "host/process/ElevatedLaunchHandler.h"
#include "host/process/ProcessPackage.h"
#include "kernel/UtfText.h"
#include "platform/kernel/UserAgent.h"
#include "platform/testing/HostCallLog.h"

namespace fs = std::filesystem;
using namespace platform::host;

namespace {

// Restores an environment variable when the test ends.
class ScopedEnvironment {
public:
    // A null value unsets the variable for the scope. The name is kept as a pointer and must
    // outlive the object, as the literals used here do; the value is copied by setenv, so a
    // temporary will do.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        // Copied at once, since a later setenv may invalidate the pointer getenv returned. An
        // empty previous_ means the variable was not set, which differs from being set to an empty
        // string.
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep runs in parallel and tests in one run apart.
        folder_ = fs::temp_directory_path() / ("kivotos-shell-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        ClearInjectedFailures();
    }
    void TearDown() override {
        ScriptPackageIdentity(std::nullopt);
        ClearInjectedFailures();
        fs::remove_all(folder_);
    }

    std::optional<std::string> KnownFolder(DWORD flags) {
        // Starts as a value that is not null, so the check on failure proves that the function
        // cleared it and did not merely leave it alone.
        PWSTR path = reinterpret_cast<PWSTR>(1);
        HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, flags, nullptr, &path);
        std::optional<std::string> text;
        if (SUCCEEDED(result))
            text = platform::WideToUtf8(path);
        else
            EXPECT_EQ(path, nullptr);
        // Does nothing for the null pointer of a failed call.
        CoTaskMemFree(path);
        return text;
    }

    // An opener that writes how many arguments it got, and the first, to a file.
    fs::path MakeOpener() {
        fs::path script = folder_ / "opener";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$#\" \"$1\" > \""
                              << (folder_ / "opened.tmp").string() << "\"\nmv \"" << (folder_ / "opened.tmp").string()
                              << "\" \"" << (folder_ / "opened").string() << "\"\n";
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    // What the opener was given; it runs detached, so it is awaited.
    std::string Opened() {
        // On a timeout the file cannot be read and the result is empty, so the comparison in the
        // test fails instead of hanging.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(folder_ / "opened") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream file(folder_ / "opened");
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

    BOOL Execute(const wchar_t* verb, const std::wstring& file, SHELLEXECUTEINFOW* out = nullptr) {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.lpVerb = verb;
        info.lpFile = file.c_str();
        info.nShow = SW_SHOWNORMAL;
        BOOL result = ShellExecuteExW(&info);
        // Copied on failure too, since hInstApp then holds the error code. The copy's lpFile still
        // points into the caller's string, which may be a temporary, so it must not be read later.
        if (out) *out = info;
        return result;
    }

    fs::path folder_;
};

TEST_F(Shell, LocalAppDataIsTheXdgDataHome) {
    {
        ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(KnownFolder(KF_FLAG_DEFAULT), "/srv/data");
    }
    // Stays for the rest of the test, so the cases below fall back to a home inside the temporary
    // folder.
    ScopedEnvironment home("HOME", folder_.c_str());
    {
        ScopedEnvironment relative("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(KnownFolder(KF_FLAG_DEFAULT), folder_.string() + "/.local/share") << "a relative setting is ignored";
    }
    ScopedEnvironment unset("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(KnownFolder(KF_FLAG_FORCE_APP_DATA_REDIRECTION), folder_.string() + "/.local/share")
        << "redirection needs a package";
    EXPECT_FALSE(fs::exists(folder_ / ".local")) << "the folder is only named";
    // With an identity the same redirection flag now leads into the package's folder, and the
    // create flag makes the directories that the earlier calls only named.
    ScriptPackageIdentity(true);
    EXPECT_EQ(KnownFolder(KF_FLAG_FORCE_APP_DATA_REDIRECTION | KF_FLAG_CREATE),
              folder_.string() + "/.local/share/Packages/OrreryLab.Kivotos_20240612/LocalCache/Local");
    EXPECT_TRUE(fs::is_directory(folder_ / ".local/share/Packages/OrreryLab.Kivotos_20240612/LocalCache/Local"));

    // An id that matches no known folder.
    const KNOWNFOLDERID unknown = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    PWSTR path = nullptr;
    EXPECT_EQ(SHGetKnownFolderPath(unknown, 0, nullptr, &path), E_INVALIDARG);
    EXPECT_EQ(path, nullptr);
}

TEST_F(Shell, OpenHandsTheAddressToTheOpenerAsOneArgument) {
    ScopedEnvironment opener("KIVOTOS_HOST_OPENER", MakeOpener().c_str());
    // Nothing in the address reaches a shell.
    std::string address = "https://example.com/a b;touch " + (folder_ / "injected").string() + "&x=$(id)";
    SHELLEXECUTEINFOW info{};
    ASSERT_TRUE(Execute(L"open", platform::Utf8ToWide(address), &info)) << GetLastError();
    // ShellExecute reports success as a value above 32; error codes lie at or below it.
    EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
    EXPECT_EQ(Opened(), "1\n" + address + "\n");
    // Had a shell parsed the address, the part after the semicolon would have created this file.
    // The check means something only after Opened has waited for the opener to run.
    EXPECT_FALSE(fs::exists(folder_ / "injected"));
    auto call = ReceivedCalls("ShellExecuteExW").back();
    EXPECT_EQ(call.arguments["verb"], "open");
    EXPECT_EQ(call.arguments["show"], SW_SHOWNORMAL);
}

TEST_F(Shell, OpenOfAFileNeedsTheFileAndAnOpener) {
    // The leading dash would make the bare name look like an option to the opener.
    fs::path document = folder_ / "-page.html";
    std::ofstream(document) << "<html/>";
    {
        ScopedEnvironment opener("KIVOTOS_HOST_OPENER", MakeOpener().c_str());
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // A relative name is resolved against lpDirectory, so the opener gets the full path, which
        // starts with a slash.
        info.lpFile = L"-page.html";
        std::wstring directory = platform::Utf8ToWide(folder_.string());
        info.lpDirectory = directory.c_str();
        ASSERT_TRUE(ShellExecuteExW(&info)) << "no verb means open";
        EXPECT_EQ(Opened(), "1\n" + document.string() + "\n") << "the opener gets a path, not an option";
    }
    // The first two rows run without an opener as well, so their error shows that the file is
    // checked before the opener. In the third, %2D decodes to a dash and names the page made
    // above, so the file check passes and the missing opener is what fails.
    struct Case {
        const char* name;
        const char* opener;
        std::string file;
        DWORD error;
        INT_PTR shellError;
    } cases[] = {
        {"missing file", nullptr, (folder_ / "missing.html").string(), ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
        {"missing file address", nullptr, "file://" + (folder_ / "missing.html").string(), ERROR_FILE_NOT_FOUND,
         SE_ERR_FNF},
        {"no opener", "none", "file://" + folder_.string() + "/%2Dpage.html", ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
        {"opener not installed", "/nonexistent/xdg-open", "https://example.com", ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row without an opener of its own uses none, so no opener of the machine running the
        // test can start.
        ScopedEnvironment opener("KIVOTOS_HOST_OPENER", c.opener ? c.opener : "none");
        SHELLEXECUTEINFOW info{};
        EXPECT_FALSE(Execute(L"open", platform::Utf8ToWide(c.file), &info));
        // Read straight after the call, before other work can replace the thread's last error.
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), c.shellError);
    }
    EXPECT_FALSE(Execute(L"print", L"https://example.com"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_ASSOCIATION));
}

// Agrees to elevation and keeps the file it was asked about, so a test can tell that consent was
// sought and for what. Its other answers decline.
class ConsentingAgent : public platform::UserAgent {
public:
    std::optional<std::wstring> ChooseFile(const platform::FileDialogRequest&) override { return std::nullopt; }
    bool OpenWith(HWND__*, const std::wstring&) override { return false; }
    bool ConfirmElevation(const std::wstring& file) override {
        asked = file;
        return true;
    }
    std::wstring asked;
};

TEST_F(Shell, RunAsAsksForConsentThenGoesToTheElevatedLaunchHandler) {
    std::wstring launched;
    // Captures a local by reference, so the handler must not stay installed after the test ends.
    auto previousHandler = SetElevatedLaunchHandler([&](SHELLEXECUTEINFOW& request) {
        launched = request.lpFile;
        return TRUE;
    });
    EXPECT_FALSE(Execute(L"runas", L"/usr/bin/kivotos")) << "the agent of a test declines by default";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
    // A declined request must stop before the handler, not merely return an error.
    EXPECT_TRUE(launched.empty());

    auto agent = std::make_shared<ConsentingAgent>();
    auto previousAgent = platform::SetUserAgent(agent);
    // The different spelling shows that the verb is matched without regard to case.
    EXPECT_TRUE(Execute(L"RunAs", L"/usr/bin/kivotos"));
    EXPECT_EQ(agent->asked, L"/usr/bin/kivotos");
    EXPECT_EQ(launched, L"/usr/bin/kivotos");

    // The consenting agent is still set, so the request gets past consent and fails for want of a
    // handler: not supported, where the first call was cancelled.
    SetElevatedLaunchHandler(nullptr);
    EXPECT_FALSE(Execute(L"runas", L"/usr/bin/kivotos"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // Both are shared by the whole process, so the next test would otherwise find an agent that
    // consents to everything it is asked to elevate.
    platform::SetUserAgent(previousAgent);
    SetElevatedLaunchHandler(previousHandler);
}

}  // namespace
