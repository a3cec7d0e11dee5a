/*
 * Checks how a Windows version is read, compared with a build number and turned into theme
 * settings. The first tests work on values handed in or scripted inside the running process. The
 * last one runs itself again in a new process for each version, because the version is read once
 * and then kept; the parent passes it through environment variables and the child picks its
 * expectations by it.
 */
#include <gtest/gtest.h>

#include <winerror.h>

#include "FreshProcess.h"
#include "platform/testing/HostCallLog.h"
#include "platform/host/process/ProcessModules.h"
#include "support/ThemeMode.h"
#include "support/WindowsVersion.h"

using namespace platform::host;

namespace {

// Major and minor outrank the build: 10.1.0 counts as 22000 or later although its own build is 0,
// while 6.3.9600 fails even a threshold of 0. An absent version answers false as well.
TEST(WindowsVersionTest, BuildThresholdsFollowMajorMinorAndBuild) {
    struct Case {
        std::optional<WindowsVersionNumbers> version;
        DWORD build;
        bool later;
    } cases[] = {
        {WindowsVersionNumbers{10, 0, 19041}, 18362, true},
        {WindowsVersionNumbers{10, 0, 19041}, 19041, true},
        {WindowsVersionNumbers{10, 0, 19041}, 22000, false},
        {WindowsVersionNumbers{11, 0, 0}, 22000, true},
        {WindowsVersionNumbers{10, 1, 0}, 22000, true},
        {WindowsVersionNumbers{6, 3, 9600}, 0, false},
        {std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version ? std::to_string(c.version->Major) + "." + std::to_string(c.version->Minor) + "." +
                                     std::to_string(c.version->Build) + " >= " + std::to_string(c.build)
                               : "no version");
        EXPECT_EQ(IsVersionBuildOrLater(c.version, c.build), c.later);
    }
}

TEST(WindowsVersionTest, ReadsTheSystemsOwnRecord) {
    ScriptWindowsVersion(WindowsVersion{10, 0, 19045});
    auto version = ReadWindowsVersion();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->Major, 10u);
    EXPECT_EQ(version->Build, 19045u);
    InjectFailure("GetProcAddress", HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    EXPECT_FALSE(ReadWindowsVersion()) << "no version when the function cannot be found";
    ScriptWindowsVersion(std::nullopt);
    ClearInjectedFailures();
}

TEST(ThemeBackground, ColoursFollowTheBuild) {
    EXPECT_EQ(ThemeBackgroundColorFor(true, true), 0x202020u);
    EXPECT_EQ(ThemeBackgroundColorFor(false, true), 0xF3F3F3u);
    EXPECT_EQ(ThemeBackgroundColorFor(true, false), 0x000000u);
    EXPECT_EQ(ThemeBackgroundColorFor(false, false), 0xFFFFFFu);
}

// Each system version is tested in a process that starts on it, as the program does.
TEST(SystemOfTheProcess, AnswersFromTheVersionItStartedOn) {
    // The parent only starts the children. KIVOTOS_EXPECT is set for them alone, so this branch
    // has to return before the variable is read into a string.
    if (!InFreshProcess()) {
        for (const char* version : {"10.0.19041", "11.0.100", "10.0.17763"}) {
            SCOPED_TRACE(version);
            EXPECT_TRUE(RunInFreshProcess({{"KIVOTOS_HOST_WINDOWS_VERSION", version}, {"KIVOTOS_EXPECT", version}}));
        }
        return;
    }
    std::string version = std::getenv("KIVOTOS_EXPECT");
    if (version == "10.0.19041") {
        EXPECT_TRUE(IsWindows10BuildOrLater(18362));
        EXPECT_TRUE(IsWindows10BuildOrLater(19041));
        EXPECT_FALSE(IsWindows10BuildOrLater(22000));
        EXPECT_EQ(GetThemeBackgroundColor(true), 0x000000u);
        EXPECT_EQ(GetThemeBackgroundColor(false), 0xFFFFFFu);
    } else if (version == "11.0.100") {
        EXPECT_TRUE(IsWindows10BuildOrLater(22000));
        EXPECT_TRUE(IsWindows10BuildOrLater(99999));
        EXPECT_EQ(GetThemeBackgroundColor(true), 0x202020u);
        EXPECT_EQ(GetThemeBackgroundColor(false), 0xF3F3F3u);
    }
    // A version that changes after the first question must go unnoticed: 6.1.7601 would fail
    // 18362, yet the processes started on 10.0.19041 and 11.0.100 still answer true. 10.0.17763
    // falls short of 18362 either way.
    ScriptWindowsVersion(WindowsVersion{6, 1, 7601});
    EXPECT_EQ(IsWindows10BuildOrLater(18362), version != "10.0.17763") << "read once, on first use";

    bool themeModes = version != "10.0.17763";
    EXPECT_EQ(SetProcessThemeMode(1), 0);
    EXPECT_EQ(PreferredThemeMode(), themeModes ? 1 : 0);
    // Setting a mode returns the one it replaces, so the 1 set above comes back here. On
    // 10.0.17763 no mode is kept and both calls return 0.
    EXPECT_EQ(SetProcessThemeMode(0), themeModes ? 1 : 0) << "the export's result comes back";
    EXPECT_EQ(ReceivedCalls("LoadLibraryExW").size(), themeModes ? 1u : 0u) << "loaded once, only where it is used";
}

}  // namespace
