// New files of root in a user's folder, handed to the folder's owner.
#include "kernel/FolderOwnership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace platform {

bool GiveToFolderOwner(int file, int dir, const char* name) {
    if (::geteuid() != 0) return true;
    std::string path(name);
    auto slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat status {};
    if (::fstatat(dir, folder.c_str(), &status, 0) != 0) return false;
    if (status.st_uid == 0) return true;
    return ::fchown(file, status.st_uid, status.st_gid) == 0;
}

}  // namespace platform
