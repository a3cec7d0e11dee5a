// The host state folder as another local user could have prepared it, and the host's files
// when links stand in their place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <computecore.h>
#include <winbase.h>
#include <winerror.h>

#include "kernel/UtfText.h"
#include "platform/host/HostState.h"

using platform::host::HostStateFolder;
using platform::host::HostStateFolderRefused;

namespace {

std::string Content(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// The host pointed at `parent/host`, in a private folder of the test's own.
class HostStateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivotos-host-folder-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        parent = pattern;
        folder = parent / "host";
        victim = parent / "victim";
        std::ofstream(victim) << "only mine";
        Remember("KIVOTOS_HOST_STATE");
        Remember("XDG_RUNTIME_DIR");
        ::setenv("KIVOTOS_HOST_STATE", folder.c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(parent, ignored);
    }

    std::filesystem::path parent, folder, victim;

private:
    void Remember(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Made by another local user first, world-writable, with links to a file only the victim may
// write and a forged machine entry: the host refuses the folder and names it, and touches
// nothing in it. (Tests run as root: a folder of uid 65534 is another user's all the same.)
TEST_F(HostStateFolderTest, AFolderThatIsNotTheUsersAloneIsRefusedAndNamed) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string says;
    } cases[] = {
        {"another user's",
         [&] {
             ::mkdir(folder.c_str(), 0700);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         "belongs to user 65534"},
        {"world-writable",
         [&] {
             ::mkdir(folder.c_str(), 0700);
             ::chmod(folder.c_str(), 01777);
         },
         "grants other users access (mode 1777)"},
        {"readable by the group",
         [&] {
             ::mkdir(folder.c_str(), 0700);
             ::chmod(folder.c_str(), 0750);
         },
         "grants other users access (mode 0750)"},
        {"a link to a folder of the user's",
         [&] {
             std::filesystem::create_directory(parent / "elsewhere");
             ::chmod((parent / "elsewhere").c_str(), 0700);
             std::filesystem::create_directory_symlink(parent / "elsewhere", folder);
         },
         "is a link"},
        {"a file", [&] { std::ofstream(folder) << "x"; }, "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        if (std::filesystem::is_directory(folder)) {
            std::filesystem::create_symlink(victim, folder / "network-endpoints.json");
            std::filesystem::create_symlink(victim, folder / "compute-access-grants.json");
            std::ofstream(folder / "compute-systems.json")
                << R"({"test":{"Id":"Test","RuntimeId":"0c0ffee0-1234-4abc-8def-0123456789ab","Pid":1}})";
        }
        try {
            HostStateFolder();
            ADD_FAILURE() << "the folder was used";
        } catch (const HostStateFolderRefused& refused) {
            std::string message = refused.what();
            EXPECT_NE(message.find("'" + folder.string() + "'"), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
        // The service says so when asked whether it answers, and grants nothing.
        PWSTR result = nullptr;
        EXPECT_EQ(HcsGetServiceProperties(nullptr, &result), static_cast<HRESULT>(0x80070005));
        std::string document = result ? platform::WideToUtf8(result) : std::string();
        LocalFree(result);
        EXPECT_NE(document.find(folder.string()), std::string::npos) << document;
        EXPECT_NE(HcsGrantVmAccess(L"Test", platform::Utf8ToWide(victim.string()).c_str()), S_OK);
        EXPECT_EQ(Content(victim), "only mine");

        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::remove(folder, ignored);
        std::filesystem::remove_all(parent / "elsewhere", ignored);
    }
}

// Made by the host itself, the folder is the user's alone whatever the umask; so is the
// folder under $XDG_RUNTIME_DIR when no folder is named, and it is checked the same way.
TEST_F(HostStateFolderTest, TheFolderTheHostMakesIsTheUsersAlone) {
    mode_t previous = ::umask(0);
    EXPECT_EQ(HostStateFolder(), folder);
    ::umask(0277);
    ::unsetenv("KIVOTOS_HOST_STATE");
    ::setenv("XDG_RUNTIME_DIR", parent.c_str(), 1);
    EXPECT_EQ(HostStateFolder(), parent / "kivotos-host");
    ::umask(previous);
    EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
    EXPECT_EQ(ModeOf(parent / "kivotos-host") & 07777, 0700u);

    ::chmod((parent / "kivotos-host").c_str(), 0777);
    EXPECT_THROW(HostStateFolder(), HostStateFolderRefused);
}

// Inside the folder the host opens its files without following links and creates them for
// the user alone: a link in a file's place is replaced, and what it named stays as it was.
TEST_F(HostStateFolderTest, TheHostsFilesAreNeverOpenedThroughALink) {
    HostStateFolder();
    std::filesystem::create_symlink(victim, folder / "compute-systems.json");
    std::filesystem::create_symlink(victim, folder / "compute-systems.json.new");
    {
        platform::host::HostStateLock lock;
        EXPECT_TRUE(platform::host::ReadHostStateFile("compute-systems.json").is_null());
        platform::host::WriteHostStateFile("compute-systems.json", {{"a", 1}});
        EXPECT_EQ(platform::host::ReadHostStateFile("compute-systems.json"), (nlohmann::json{{"a", 1}}));
    }
    EXPECT_EQ(Content(victim), "only mine");
    EXPECT_TRUE(S_ISREG(ModeOf(folder / "compute-systems.json")));
    EXPECT_EQ(ModeOf(folder / "compute-systems.json") & 07777, 0600u);
    EXPECT_EQ(ModeOf(folder / "host.lock") & 07777, 0600u);

    std::filesystem::remove(folder / "host.lock");
    std::filesystem::create_symlink(victim, folder / "host.lock");
    EXPECT_THROW(platform::host::HostStateLock(), std::system_error);
    EXPECT_EQ(Content(victim), "only mine");
}

}  // namespace
