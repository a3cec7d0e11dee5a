/*
 * Checks what a process can learn about itself through the Windows calls: its token and user, the
 * reported Windows version, loaded modules, its own path and its package identity. Most answers
 * come from KIVOTOS_HOST_ environment variables or from values scripted in the process, and the
 * tests set these and then ask through the public call. Both are global to the test program, so
 * the fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <libloaderapi.h>
#include <ntstatus.h>
#include <processthreadsapi.h>
#include <sddl.h>
#include <securitybaseapi.h>
#include <winbase.h>
#include <winerror.h>
#include <winrt/Windows.ApplicationModel.h>

#include "host/process/ProcessPackage.h"
#include "kernel/UtfText.h"
#include "platform/testing/HostCallLog.h"
#include "platform/host/process/ProcessModules.h"
#include "platform/host/process/ProcessToken.h"

using namespace platform::host;

namespace {

// Has no SetUp: a test starts from the defaults because the one before it cleaned up here. A new
// variable or scripted value used by a test has to be reset in TearDown as well, or it leaks into
// the tests that follow.
class Process : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv("KIVOTOS_HOST_ELEVATED");
        ::unsetenv("KIVOTOS_HOST_WINDOWS_VERSION");
        ::unsetenv("KIVOTOS_HOST_PACKAGE_ROOT");
        ScriptProcessElevation(std::nullopt);
        ScriptWindowsVersion(std::nullopt);
        ScriptPackageIdentity(std::nullopt);
        ClearInjectedFailures();
    }
};

// Follows the link the Linux kernel keeps to the running program, which gives an expected path
// independent of the code under test.
std::string ExecutablePath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST_F(Process, TokenTellsElevationAsTheHostIsSetUp) {
    struct Case {
        const char* setting;  // null: unset
        // A scripted value wins over the environment: "0" with true scripted gives 1. With
        // neither, the process counts as elevated.
        std::optional<bool> scripted;
        DWORD elevated;
    } cases[] = {
        {nullptr, std::nullopt, 1}, {"0", std::nullopt, 0}, {"1", std::nullopt, 1}, {"0", true, 1}, {nullptr, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (c.setting)
            ::setenv("KIVOTOS_HOST_ELEVATED", c.setting, 1);
        else
            ::unsetenv("KIVOTOS_HOST_ELEVATED");
        ScriptProcessElevation(c.scripted);
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
        // Starts at 99, which no row expects, so a call that reports success without writing the
        // answer is caught.
        TOKEN_ELEVATION elevation{99};
        DWORD size = 0;
        ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
        EXPECT_EQ(elevation.TokenIsElevated, c.elevated);
        EXPECT_TRUE(CloseHandle(token));
    }
}

TEST_F(Process, TokenUserIsTheLinuxUserAsASid) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    // The usual two-step query: the first call has no buffer and fails, but tells the size that
    // the second call needs.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The SID is of variable length and follows the structure in the same block, so the size must
    // exceed the structure alone.
    ASSERT_GT(size, sizeof(TOKEN_USER));
    // Eight-byte words keep the block aligned for the pointer in TOKEN_USER. The count is rounded
    // up: 28 bytes would need (28 + 7) / 8 = 4 words.
    std::vector<std::uint64_t> buffer((size + 7) / 8);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    EXPECT_TRUE(IsValidSid(sid));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
    // The last part is the Linux user id, so user 1000 reads S-1-22-1-1000.
    EXPECT_EQ(platform::WideToUtf8(text), "S-1-22-1-" + std::to_string(getuid()));
    LocalFree(text);
    CloseHandle(token);

    HANDLE limited = nullptr;
    // This token lacks TOKEN_QUERY. The buffer is already large enough, so the refusal can come
    // only from the missing right.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &limited));
    EXPECT_FALSE(GetTokenInformation(limited, TokenUser, buffer.data(), size, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(limited);

    // Differs from the valid SID below only in its first field, the revision, which must be 1.
    SID bad{2, 1, {{0, 0, 0, 0, 0, 5}}, {18}};
    EXPECT_FALSE(ConvertSidToStringSidW(&bad, &text));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
    SID system{1, 1, {{0, 0, 0, 0, 0, 5}}, {18}};
    ASSERT_TRUE(ConvertSidToStringSidW(&system, &text));
    EXPECT_EQ(platform::WideToUtf8(text), "S-1-5-18");
    LocalFree(text);
}

using RtlGetVersionFunction = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);

TEST_F(Process, RtlGetVersionReportsTheConfiguredVersion) {
    HMODULE ntdll = GetModuleHandleW(L"NTDLL");
    ASSERT_NE(ntdll, nullptr);
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(GetProcAddress(ntdll, "RtlGetVersion"));
    ASSERT_NE(rtlGetVersion, nullptr);
    // A setting counts only when it is exactly three numbers. Two parts, four parts or a part that
    // is not a number give the default 10.0.22631 as a whole, not a mix of both.
    struct Case {
        const char* setting;
        DWORD major, minor, build;
    } cases[] = {
        {nullptr, 10, 0, 22631}, {"10.0.19041", 10, 0, 19041}, {"11.2.100", 11, 2, 100},
        {"10.0", 10, 0, 22631},  {"10.0.x", 10, 0, 22631},     {"10.0.19041.1", 10, 0, 22631},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (c.setting)
            ::setenv("KIVOTOS_HOST_WINDOWS_VERSION", c.setting, 1);
        else
            ::unsetenv("KIVOTOS_HOST_WINDOWS_VERSION");
        RTL_OSVERSIONINFOW information{};
        // The caller must state the structure's size before the call; the wrong size further down
        // is refused for that reason.
        information.dwOSVersionInfoSize = sizeof information;
        ASSERT_EQ(rtlGetVersion(&information), STATUS_SUCCESS);
        EXPECT_EQ(information.dwMajorVersion, c.major);
        EXPECT_EQ(information.dwMinorVersion, c.minor);
        EXPECT_EQ(information.dwBuildNumber, c.build);
    }
    RTL_OSVERSIONINFOW wrongSize{};
    wrongSize.dwOSVersionInfoSize = 12;
    EXPECT_EQ(rtlGetVersion(&wrongSize), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetProcAddress(ntdll, "NtNothing"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

using ThemeModeFunction = int(WINAPI*)(int);

TEST_F(Process, ThemeLibraryIsLoadedOnRequestAndExportsNumber135) {
    // Depends on no earlier test leaving the library loaded, which is why this test frees it at
    // the end.
    EXPECT_EQ(GetModuleHandleW(L"uxtheme.dll"), nullptr) << "not loaded before it is asked for";
    EXPECT_EQ(LoadLibraryExW(L"dwmapi-nonexistent.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    HMODULE uxtheme = LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(uxtheme, nullptr);
    // Module names are matched without regard to letter case, and asking again yields the same
    // handle.
    EXPECT_EQ(GetModuleHandleW(L"UxTheme.dll"), uxtheme);
    // The function is looked up by its number instead of a name; the neighbouring number 136 has
    // no export.
    auto setMode = reinterpret_cast<ThemeModeFunction>(GetProcAddress(uxtheme, MAKEINTRESOURCEA(135)));
    ASSERT_NE(setMode, nullptr);
    EXPECT_EQ(GetProcAddress(uxtheme, MAKEINTRESOURCEA(136)), nullptr);
    // The starting mode is read, not assumed, because the first call has to return it.
    int before = PreferredThemeMode();
    EXPECT_EQ(setMode(1), before);
    EXPECT_EQ(PreferredThemeMode(), 1);
    EXPECT_EQ(setMode(0), 1) << "the export returns the previous mode";
    EXPECT_EQ(ReceivedCalls("uxtheme.dll#135").back().arguments["mode"], 0);
    // Balances the one successful load. GetModuleHandleW adds no reference, so this release
    // unloads the library.
    EXPECT_TRUE(FreeLibrary(uxtheme));
    EXPECT_EQ(GetModuleHandleW(L"uxtheme.dll"), nullptr);
}

TEST_F(Process, ModuleFileNameIsTheRealExecutable) {
    std::wstring expected = platform::Utf8ToWide(ExecutablePath());
    wchar_t path[4096];
    DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    EXPECT_EQ(std::wstring(path, length), expected);
    EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), path, 4096), expected.size());

    wchar_t shortBuffer[5];
    // On truncation the result is the full buffer size, 5, although only 4 characters and a
    // terminator were written.
    EXPECT_EQ(GetModuleFileNameW(nullptr, shortBuffer, 5), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(shortBuffer), expected.substr(0, 4)) << "truncated and terminated";
}

TEST_F(Process, PackageIdentityBelongsToExecutablesInsideThePackage) {
    using winrt::Windows::ApplicationModel::Package;
    auto folder = std::filesystem::path(ExecutablePath()).parent_path();
    // The package root may be the executable's own folder or one above it. A folder beside the
    // executable does not contain it, so it gives no identity.
    struct Case {
        std::string root;
        bool packaged;
    } cases[] = {{"", false},
                 {folder.string(), true},
                 {folder.parent_path().string(), true},
                 {(folder / "elsewhere").string(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        ::setenv("KIVOTOS_HOST_PACKAGE_ROOT", c.root.c_str(), 1);
        EXPECT_EQ(ProcessHasPackageIdentity(), c.packaged);
        if (c.packaged) {
            EXPECT_EQ(Package::Current().Id().FamilyName(), PackageFamilyName);
        } else {
            // Without a package the call must throw. Returning normally is reported as a failure,
            // and the error code is checked too.
            try {
                Package::Current();
                ADD_FAILURE() << "a process without a package has no current package";
            } catch (const winrt::hresult_error& error) {
                EXPECT_EQ(error.code(), static_cast<HRESULT>(0x80073D54));
            }
        }
    }
}

}  // namespace
