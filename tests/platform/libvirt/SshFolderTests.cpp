// The sweep of connection folders that ended processes left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "FilesTemporaryFolder.h"
#include "host/compute/libvirt/SshControl.h"

namespace {

// Lays out folders that differ in name, mode, age and socket, runs the sweep once, and expects
// exactly one to go. MakeFolder repeats the mode with chmod because mkdir's is cut by the umask,
// then sets the folder's times into the past. Listen returns a listening descriptor that the
// caller closes, which decides whether a folder's master counts as alive.
void MakeFolder(const std::filesystem::path& path, mode_t mode, std::time_t age) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

int Listen(const std::string& path) {
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    return listener;
}

TEST(SshFolders, OnlyAPrivateIdleFolderWithoutAMasterGoes) {
    TemporaryFolder base;
    MakeFolder(base / "kivotos-ssh-live", 0700, 0);
    int live = Listen((base / "kivotos-ssh-live/control").string());
    // A master whose process was killed leaves its socket with nobody listening.
    MakeFolder(base / "kivotos-ssh-dead", 0700, 0);
    ::close(Listen((base / "kivotos-ssh-dead/control").string()));
    // Creating a socket renews its folder's modification time, so these two are aged only now.
    // Both then look 600 seconds old, and just the listener tells them apart.
    for (const char* name : {"kivotos-ssh-live", "kivotos-ssh-dead"}) {
        timespec old[2] = {{std::time(nullptr) - 600, 0}, {std::time(nullptr) - 600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (base / name).c_str(), old, 0), 0);
    }
    // Five seconds old and without a socket, as while a master is still starting; its age alone
    // must keep it.
    MakeFolder(base / "kivotos-ssh-starting", 0700, 5);
    // Old and rightly named, but open to other users by its mode.
    MakeFolder(base / "kivotos-ssh-open", 0755, 600);
    MakeFolder(base / "someone-else", 0700, 600);

    EXPECT_EQ(platform::host::RemoveAbandonedSshFolders(base.path().string()), 1);
    EXPECT_FALSE(std::filesystem::exists(base / "kivotos-ssh-dead"));
    for (const char* kept : {"kivotos-ssh-live", "kivotos-ssh-starting", "kivotos-ssh-open", "someone-else"})
        EXPECT_TRUE(std::filesystem::exists(base / kept)) << kept;
    ::close(live);
}

}  // namespace
