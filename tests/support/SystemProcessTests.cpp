/*
 * Checks what the program finds out about its own process, and the addresses it builds for its
 * documents. Facts that depend on the environment or on where the executable lies are tested by
 * running the test again in a new process, in two cases from a copy of the executable in a
 * prepared folder. There the parent branch sets the stage and the child branch checks the
 * addresses. Calls to the host are logged, and failures can be injected.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <errhandlingapi.h>
#include <winerror.h>

#include "FreshProcess.h"
#include "platform/testing/HostCallLog.h"
#include "support/ConfigurationReference.h"
#include "support/ModulePath.h"
#include "support/PackageIdentity.h"
#include "support/Text.h"
#include "support/UserSid.h"

namespace fs = std::filesystem;
using namespace platform::host;

namespace {

TEST(ProcessFacts, ModulePathIsTheRunningExecutable) {
    EXPECT_EQ(WideToUtf8(GetModulePath()), fs::read_symlink("/proc/self/exe").string());
}

TEST(ProcessFacts, UserSidNamesTheCurrentUser) {
    // The user id forms the last part: user 1000 has S-1-22-1-1000.
    const std::string expected = "S-1-22-1-" + std::to_string(getuid());
    // This first call fills the kept value before any failure is injected.
    EXPECT_EQ(GetCurrentUserSidString(), expected);
    // Each platform call on the way is made to fail in turn. ReadCurrentUserSidString asks anew
    // and answers a failure with an empty string, while the kept value below is unaffected.
    for (const char* failing : {"OpenProcessToken", "GetTokenInformation", "ConvertSidToStringSidW"}) {
        SCOPED_TRACE(failing);
        InjectFailure(failing, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        EXPECT_EQ(ReadCurrentUserSidString(), "");
        // Cleared within the loop so that one case's failure does not reach the next.
        ClearInjectedFailures();
    }
    EXPECT_EQ(GetCurrentUserSidString(), expected) << "kept from the first call";
}

TEST(ProcessFacts, NoPackageIdentityByDefault) {
    if (!InFreshProcess()) {
        EXPECT_TRUE(RunInFreshProcess({{"KIVOTOS_HOST_PACKAGE_ROOT", ""}}));
        return;
    }
    EXPECT_FALSE(HasPackageIdentity());
}

// The reference document ships in "doc" beside the executable; a copy of the executable in a
// folder whose name has characters that mean something in an address shows the address form.
TEST(ConfigurationReference, OpensTheDocumentBesideTheExecutable) {
    if (InFreshProcess()) {
        std::string folder = fs::read_symlink("/proc/self/exe").parent_path().string();
        // KIVOTOS_EXPECT holds the folder already in its escaped form.
        EXPECT_EQ(WideToUtf8(ConfigurationReferenceAddress()),
                  "file://" + std::string(std::getenv("KIVOTOS_EXPECT")) + "/doc/ConfigurationReference.html");
        // Emptied so that entry 0 below belongs to this call.
        ClearReceivedCalls();
        EXPECT_TRUE(OpenConfigurationReference()) << GetLastError();
        auto call = ReceivedCalls("ShellExecuteExW").at(0);
        EXPECT_EQ(call.arguments["verb"], "open");
        EXPECT_EQ(call.arguments["show"], 1);
        EXPECT_EQ(call.arguments["file"], WideToUtf8(ConfigurationReferenceAddress()));
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "kivotos-reference-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());
    // The ö, the space, # and % cannot stand as they are in an address: # would start a fragment
    // and % an escape.
    fs::path folder = root / "Kivotös #1 50%";
    fs::create_directories(folder / "doc");
    std::ofstream(folder / "doc" / "ConfigurationReference.html") << "<html/>";
    // The document is looked for beside the running executable, so the executable itself has to be
    // in this folder.
    fs::copy_file(fs::read_symlink("/proc/self/exe"), folder / "tests");
    fs::path opener = root / "opener";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (root / "opened.tmp").string() << "\"\nmv \""
                          << (root / "opened.tmp").string() << "\" \"" << (root / "opened").string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);

    // ö becomes its two UTF-8 bytes, %C3%B6; the space is %20, # is %23 and % is %25.
    std::string escapedFolder = root.string() + "/Kivot%C3%B6s%20%231%2050%25";
    EXPECT_TRUE(RunInFreshProcess({{"KIVOTOS_HOST_OPENER", opener.string()}, {"KIVOTOS_EXPECT", escapedFolder}},
                                  folder / "tests"));
    // The child may exit before the opener has finished, so the file is awaited, for at most 20
    // seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(root / "opened") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::stringstream opened;
    opened << std::ifstream(root / "opened").rdbuf();
    EXPECT_EQ(opened.str(), "file://" + escapedFolder + "/doc/ConfigurationReference.html");

    fs::remove_all(root);
    // Back in the parent, whose own executable has no document beside it, the request must fail
    // with file not found.
    ClearReceivedCalls();
    EXPECT_FALSE(OpenConfigurationReference()) << "no document beside this executable";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// An installed program (bin/) has its documents in its shared folder (share/kivotos).
TEST(ConfigurationReference, AnInstalledProgramOpensTheDocumentsOfItsSharedFolder) {
    if (InFreshProcess()) {
        const std::string shared = std::getenv("KIVOTOS_EXPECT");
        // Compared with the unescaped path, which fits because the folder names made here contain
        // nothing that needs escaping.
        EXPECT_EQ(WideToUtf8(ConfigurationReferenceAddress()), "file://" + shared + "/doc/ConfigurationReference.html");
        EXPECT_EQ(WideToUtf8(ProjectPageAddress()), "file://" + shared + "/README.md");
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "kivotos-installed-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    // The layout of an installation: the shared folder is found from the bin folder beside it, so
    // both need the same parent.
    const fs::path bin = root / "usr" / "bin", shared = root / "usr" / "share" / "kivotos";
    fs::create_directories(bin);
    fs::create_directories(shared / "doc");
    // README.md is not created, as the child checks only its address and opens nothing.
    std::ofstream(shared / "doc" / "ConfigurationReference.html") << "<html/>";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), bin / "tests");
    EXPECT_TRUE(RunInFreshProcess({{"KIVOTOS_EXPECT", shared.string()}}, bin / "tests"));
    fs::remove_all(root);
}

}  // namespace
