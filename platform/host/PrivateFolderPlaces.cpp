// The places of the user's private folders, in the order they are tried.
#include "host/PrivateFolderPlaces.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::host {

namespace {

std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
        return entry->pw_dir;
    return {};
}

}  // namespace

std::string WhyRuntimeFolderIsNotTrusted(const char* runtime) {
    struct stat status {};
    if (::lstat(runtime, &status) != 0) return std::string("cannot be examined (") + std::strerror(errno) + ")";
    if (S_ISLNK(status.st_mode)) return "is a link";
    if (!S_ISDIR(status.st_mode)) return "is not a folder";
    if (status.st_uid != ::getuid()) return "belongs to user " + std::to_string(status.st_uid);
    if (status.st_mode & (S_IWGRP | S_IWOTH)) return "can be written by other users";
    return {};
}

std::vector<std::filesystem::path> PrivateFolderPlaces(const std::string& name) {
    std::vector<std::filesystem::path> places;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The session's own folder is the user's: what is wrong in it is the user's to mend.
    if (runtime && *runtime && WhyRuntimeFolderIsNotTrusted(runtime).empty())
        return {std::filesystem::path(runtime) / name};
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    if (error) temporary = "/tmp";
    places.push_back(temporary / (name + "-" + std::to_string(::getuid())));
    if (auto home = HomeFolder(); !home.empty()) places.push_back(home / ".cache" / "kivotos" / name);
    return places;
}

bool MakePrivateFolder(const std::filesystem::path& place) {
    auto parent = place.parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(parent, error)) {
        std::filesystem::create_directories(parent, error);
        // Made here, the folders on the way are the user's alone as well.
        if (!error && parent.filename() == "kivotos") ::chmod(parent.c_str(), S_IRWXU);
    }
    if (::mkdir(place.c_str(), S_IRWXU) == 0) {
        // The umask may have taken rights the host needs; it never adds any.
        ::chmod(place.c_str(), S_IRWXU);
        return true;
    }
    return errno == EEXIST;
}

}  // namespace platform::host
