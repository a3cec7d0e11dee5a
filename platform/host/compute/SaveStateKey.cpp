// Reading, and on first use making, the user's key for saved states.
#include "host/compute/SaveStateKey.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "kernel/UniqueFd.h"
#include "kernel/UserDataHome.h"

namespace platform::host {

namespace {

[[noreturn]] void Refuse(const std::filesystem::path& key, const std::string& why) {
    throw SaveStateKeyRefused("The key for saved states '" + key.string() + "' " + why);
}

// `doing` completes the sentence "cannot be ...", so callers pass a phrase such as "opened". The
// error number comes in as an argument because building the message could change errno.
[[noreturn]] void RefuseFailure(const std::filesystem::path& key, const char* doing, int error) {
    Refuse(key, std::string("cannot be ") + doing + ": " + std::strerror(error) + ".");
}

// The mask drops the file type bits, which leaves at most four octal digits: 0100644 becomes
// "0644".
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Someone else's file or folder, or one that others may open, could have given the key away
// or had it replaced: it is not used.
void CheckOwnerOnly(const struct stat& status, const std::filesystem::path& key, const std::string& what) {
    if (status.st_uid != ::geteuid())
        Refuse(key, "is not used: " + what + " belongs to the user " + std::to_string(status.st_uid) +
                        ", not to this user. Remove it to have a new key made.");
    // 077 covers the group's and the others' bits: 0640 leaves 040 and is refused, while 0600 and
    // 0700 leave nothing and pass.
    if ((status.st_mode & 077) != 0)
        Refuse(key, "is not used: others may open " + what + " (mode " + ModeText(status.st_mode) +
                        "); it is used only when the user alone may. Remove it to have a new key made.");
}

UniqueFd OpenKeyFolder(const std::filesystem::path& key) {
    const auto folder = key.parent_path();
    std::error_code ignored;
    // An error here is dropped because the mkdir below then fails too and reports it. Only the
    // last folder gets mode 0700 and is checked.
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) RefuseFailure(key, "made in its folder", errno);
    // The folder is checked through this descriptor and the key is later opened relative to it, so
    // the folder checked is the folder used, even if its path is changed meanwhile.
    UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor) RefuseFailure(key, "reached through its folder", errno);
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) RefuseFailure(key, "reached through its folder", errno);
    CheckOwnerOnly(status, key, "its folder '" + folder.string() + "'");
    return descriptor;
}

// The key's file, or an invalid descriptor when there is none yet.
UniqueFd OpenKeyFile(int folder, const std::filesystem::path& key) {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer; this way it opens and
    // ReadKey refuses it as not a plain file.
    UniqueFd file(::openat(folder, key.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        // The invalid descriptor tells UserSaveStateKeyAt to make a key; every other failure
        // throws, so an existing key that cannot be opened is never taken for a missing one.
        if (errno == ENOENT) return file;
        if (errno == ELOOP) Refuse(key, "is not used: it is a link. Remove it to have a new key made.");
        RefuseFailure(key, "opened", errno);
    }
    return file;
}

SaveStateKey ReadKey(int file, const std::filesystem::path& key) {
    struct stat status {};
    if (::fstat(file, &status) != 0) RefuseFailure(key, "read", errno);
    if (!S_ISREG(status.st_mode)) Refuse(key, "is not used: it is not a plain file.");
    CheckOwnerOnly(status, key, "the file");
    SaveStateKey bytes{};
    if (status.st_size != static_cast<off_t>(bytes.size()))
        Refuse(key, "is not used: it holds " + std::to_string(status.st_size) + " bytes, not " +
                        std::to_string(bytes.size()) + ". Remove it to have a new key made.");
    // A read may return fewer bytes than asked for: after 20 of 32, the next asks for 12 at offset
    // 20.
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::pread(file, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) RefuseFailure(key, "read", errno);
        // The file shrank after its size was checked; without this the loop would never end.
        if (count == 0) Refuse(key, "is not used: it is cut short.");
        done += static_cast<std::size_t>(count);
    }
    return bytes;
}

SaveStateKey RandomKey(const std::filesystem::path& key) {
    SaveStateKey bytes{};
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) RefuseFailure(key, "made", errno);
        done += static_cast<std::size_t>(count);
    }
    return bytes;
}

// The new key is written whole under a name of its own and then linked to the key's name,
// which fails when another process made its key first: both then use that one.
void MakeKey(int folder, const std::filesystem::path& key) {
    const SaveStateKey bytes = RandomKey(key);
    // A second random draw names the temporary file, so that no byte of the key shows in a file
    // name.
    const SaveStateKey tag = RandomKey(key);
    // Eight bytes as two hex digits each, and the terminator.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3], tag[4],
                  tag[5], tag[6], tag[7]);
    const std::string temporary = key.filename().string() + "." + suffix + ".partial";
    UniqueFd file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) RefuseFailure(key, "made", errno);
    // Removes the temporary name on every way out, a throw included. After a successful link the
    // key's own name still holds the file.
    struct Removed {
        int folder;
        const std::string& name;
        ~Removed() { ::unlinkat(folder, name.c_str(), 0); }
    } removed{folder, temporary};
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) RefuseFailure(key, "made", errno);
        done += static_cast<std::size_t>(count);
    }
    // The content reaches the disk before the key's name exists, so a crash cannot leave that name
    // on a partly written key.
    if (::fsync(file.get()) != 0) RefuseFailure(key, "made", errno);
    // Unlike a rename, a link never replaces an existing name, so a key already in use stays.
    if (::linkat(folder, temporary.c_str(), folder, key.filename().c_str(), 0) != 0 && errno != EEXIST)
        RefuseFailure(key, "made", errno);
    ::fsync(folder);
}

}  // namespace

std::filesystem::path SaveStateKeyPath() {
    std::string data = UserDataHome();
    if (data.empty()) return {};
    return std::filesystem::path(data) / "kivotos" / "keys" / "save-state.key";
}

SaveStateKey UserSaveStateKeyAt(const std::filesystem::path& key) {
    UniqueFd folder = OpenKeyFolder(key);
    UniqueFd file = OpenKeyFile(folder.get(), key);
    if (!file) {
        MakeKey(folder.get(), key);
        // Opened again by name rather than kept from MakeKey, since the key there may be another
        // process's; it then passes the same checks in ReadKey as an older one.
        file = OpenKeyFile(folder.get(), key);
        if (!file) RefuseFailure(key, "opened", ENOENT);
    }
    return ReadKey(file.get(), key);
}

SaveStateKey UserSaveStateKey() {
    const auto key = SaveStateKeyPath();
    if (key.empty()) throw SaveStateKeyRefused("No key for saved states can be kept: the user has no home folder.");
    return UserSaveStateKeyAt(key);
}

}  // namespace platform::host
