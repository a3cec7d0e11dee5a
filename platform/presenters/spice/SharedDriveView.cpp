// The session's folder of links to its shared drives.
#include "presenters/spice/SharedDriveView.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <random>
#include <system_error>

namespace platform::presenters::spice {

namespace {

// Keeps a private folder whose symbolic links mirror a list of shared drives. The constructor
// opens the parent, clears folders left by ended processes and makes a fresh one named after this
// process. Show then compares the wanted links with those present and changes only what differs,
// and the destructor takes links and folder away. The open descriptor held_ is shared by all of
// these, and the folder's mode is lifted to Changing around each change and put back to Settled
// after it, except when the folder is being removed.
constexpr mode_t Changing = 0700;
// Between changes the folder cannot be written: the guest adds nothing beside the drives, and
// renames or removes none of them.
constexpr mode_t Settled = 0500;

[[noreturn]] void Fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Asks the open descriptor, not a path, so the answer is about the very folder that will be used.
// Any group or other bit fails it: 0750 & 077 leaves 050.
bool Private(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

// A folder that already exists is accepted at first; O_NOFOLLOW then refuses a link in its place,
// and the ownership and mode check decides on the rest.
UniqueFd OpenPrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) Fail(errno, "cannot create " + folder.string());
    UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) Fail(errno, "cannot open " + folder.string());
    if (!Private(opened.get())) Fail(EACCES, folder.string() + " is not this user's private folder");
    return opened;
}

// The path names the folder itself: absolute, no link on the way, no "." or "..".
bool NamesFolderPlainly(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    // realpath gives the canonical spelling, so any detour makes the two differ. "/srv/data/" is
    // refused as well, because it resolves to "/srv/data".
    bool same = path == resolved;
    std::free(resolved);
    struct stat status {};
    return same && ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::map<std::string, std::string> Entries(int folder) {
    std::map<std::string, std::string> entries;  // name -> link target ("" for anything else)
    // closedir closes the descriptor it was given, so it gets a copy and the caller's stays open.
    // The copy shares its read position with the original, which is why it is rewound: a second
    // listing would otherwise start at the end of the first.
    int copy = ::dup(folder);
    if (copy < 0) return entries;
    DIR* directory = ::fdopendir(copy);
    if (!directory) {
        ::close(copy);
        return entries;
    }
    ::rewinddir(directory);
    while (dirent* entry = ::readdir(directory)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        char target[4096];
        ssize_t size = ::readlinkat(folder, name.c_str(), target, sizeof target);
        // Anything that is not a link gets an empty target. That never equals a wanted path, which
        // starts with '/', so Show removes it.
        entries[name] = size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
    }
    ::closedir(directory);
    return entries;
}

// The folders of sessions whose process ended without removing them: they would keep their links
// to the person's drives until the next boot.
void RemoveAbandonedViews(const std::filesystem::path& parent) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.rfind("session-", 0) != 0) continue;
        // Skips the 8 characters of "session-" and stops at the next dash: "session-4242-17" gives
        // 4242.
        long pid = std::strtol(name.c_str() + 8, nullptr, 10);
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves
        // it gone; a refusal such as EPERM means it is still running, and its folder stays. Zero
        // and negative numbers are skipped because kill takes them for process groups.
        if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        // A settled folder is not writable, so its entries could not be removed without this.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, ignored);
        // Links inside are removed, never followed.
        std::filesystem::remove_all(it->path(), ignored);
    }
}

}  // namespace

// Different names can end up the same: "A/B" and "A_B" both give "A_B". Show settles such clashes.
std::string SharedDriveEntryName(std::string_view name) {
    std::string entry(name);
    for (char& c : entry)
        if (c == '/' || c == '\0') c = '_';
    if (entry.empty() || entry == "." || entry == "..") return {};
    return entry;
}

std::filesystem::path SharedDriveViewParent() {
    // The variable counts only if it is an absolute path to a real folder that this user owns and
    // no one else can write to; otherwise the /tmp name is used, with the user id keeping users
    // apart.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        UniqueFd opened(::open(runtime, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (opened && ::fstat(opened.get(), &status) == 0 && status.st_uid == ::geteuid() &&
            (status.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return std::filesystem::path(runtime) / "kivotos-drives";
    }
    return std::filesystem::path("/tmp") / ("kivotos-drives-" + std::to_string(::geteuid()));
}

SharedDriveView::SharedDriveView(const std::filesystem::path& parent) {
    UniqueFd held = OpenPrivateFolder(parent);
    RemoveAbandonedViews(parent);
    std::random_device random;
    // Only a name that is already taken leads to another try, at most 16 in all; any other failure
    // throws at once. The folder is made and opened relative to the held parent, so both act on
    // the parent that was checked.
    for (int attempt = 0; attempt < 16 && !held_; ++attempt) {
        std::string name = "session-" + std::to_string(::getpid()) + "-" + std::to_string(random());
        if (::mkdirat(held.get(), name.c_str(), Changing) != 0) {
            if (errno == EEXIST) continue;
            Fail(errno, "cannot create a folder in " + parent.string());
        }
        held_ = UniqueFd(::openat(held.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!held_ || !Private(held_.get())) Fail(EACCES, "the folder made in " + parent.string() + " is not private");
        folder_ = parent / name;
    }
    if (!held_) Fail(EEXIST, "no fresh folder could be made in " + parent.string());
    ::fchmod(held_.get(), Settled);
}

SharedDriveView::~SharedDriveView() {
    if (!held_) return;
    ::fchmod(held_.get(), Changing);
    for (const auto& [name, target] : Entries(held_.get())) RemoveEntry(name);
    std::error_code error;
    // This removes only an empty folder, so the links have to go first. Taking an error code keeps
    // the destructor from throwing.
    std::filesystem::remove(folder_, error);
}

void SharedDriveView::RemoveEntry(const std::string& name) noexcept {
    if (::unlinkat(held_.get(), name.c_str(), 0) == 0) return;
    // Only where permissions do not hold (the superuser) can the guest have made something here;
    // it goes without following any link inside it.
    std::error_code error;
    std::filesystem::remove_all(folder_ / name, error);
}

// Links that are already right are left alone, so drives that stay shared do not vanish for a
// moment. The names come back in sorted order, not in the order given.
std::vector<std::string> SharedDriveView::Show(const std::vector<SharedDriveEntry>& drives) {
    std::map<std::string, std::string> wanted;
    for (const auto& drive : drives) {
        std::string name = SharedDriveEntryName(drive.Name);
        // Of two drives with the same entry name, the first usable one wins.
        if (name.empty() || wanted.count(name) || !NamesFolderPlainly(drive.Path)) continue;
        wanted[name] = drive.Path;
    }
    ::fchmod(held_.get(), Changing);
    for (const auto& [name, target] : Entries(held_.get())) {
        auto want = wanted.find(name);
        // A link whose target changed is removed too, since symlinkat does not replace an existing
        // entry; the loop below makes it again.
        if (want == wanted.end() || want->second != target) RemoveEntry(name);
    }
    // Listed again after the removals, so that a retargeted name counts as missing and gets its
    // new link.
    auto present = Entries(held_.get());
    std::vector<std::string> shown;
    for (const auto& [name, path] : wanted) {
        // A link that cannot be made leaves its drive out of the result without stopping the
        // others.
        if (!present.count(name) && ::symlinkat(path.c_str(), held_.get(), name.c_str()) != 0) continue;
        shown.push_back(name);
    }
    ::fchmod(held_.get(), Settled);
    return shown;
}

}  // namespace platform::presenters::spice
