// The host's shared state folder: choosing and checking it, its lock, its JSON files and the
// claims by which processes show they are still there.
#include "host/HostState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "host/PrivateFolderPlaces.h"
#include "host/compute/ComputeHostEvents.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

namespace {

// The explicit folder alone, as a test or the user chose it; so is the session's runtime
// folder. Else the usual private places: one in /tmp, one in the home folder.
std::vector<std::filesystem::path> CandidateFolders() {
    // A variable that is set but empty counts as unset, here and below.
    if (const char* explicitFolder = std::getenv("KIVOTOS_HOST_STATE"); explicitFolder && *explicitFolder)
        return {explicitFolder};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return {std::filesystem::path(runtime) / "kivotos-host"};
    return PrivateFolderPlaces("kivotos-host");
}

[[noreturn]] void Refuse(int error, const std::filesystem::path& folder, const std::string& why) {
    throw HostStateFolderRefused(error, "The host state folder '" + folder.string() + "' " + why +
                                            "; the host keeps its state only in a folder of its own user that "
                                            "grants nobody else anything");
}

// Keeps the permission bits and the set-id and sticky bits, without the file type: a folder of
// mode 0755 gives "0755".
std::string OctalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Opened without following a link, so that what is checked is what is used.
void CheckFolder(const std::filesystem::path& folder) {
    UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0) {
        // Saved first, because lstat may overwrite errno. The lstat serves just to word the
        // refusal; the failed open has already decided it.
        int error = errno;
        struct stat named {};
        if (::lstat(folder.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) Refuse(EACCES, folder, "is a link");
        if (error == ENOTDIR) Refuse(EACCES, folder, "is not a folder");
        Refuse(error, folder, std::string("cannot be opened (") + std::strerror(error) + ")");
    }
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) Refuse(errno, folder, "cannot be examined");
    // Owner and mode are read from the open descriptor, so a folder swapped in under the same name
    // cannot answer for this one.
    if (status.st_uid != ::geteuid())
        Refuse(EACCES, folder,
               "belongs to user " + std::to_string(status.st_uid) + ", not to this user (" +
                   std::to_string(::geteuid()) + ")");
    if (status.st_mode & (S_IRWXG | S_IRWXO))
        Refuse(EACCES, folder, "grants other users access (mode " + OctalMode(status.st_mode) + ")");
}

std::filesystem::path FileOfFolder(const std::string& name) { return HostStateFolder() / name; }

// With no slash allowed and no leading dot, a name cannot lead out of the state folder or mean the
// folder itself.
bool IsClaimName(const std::string& name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

// An open of an existing claim file; none when it is missing (or is not a plain file).
int OpenClaim(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging if a pipe sits under that name. Read access is enough
    // for flock.
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// On failure errno is left for the caller, where EWOULDBLOCK means that someone else holds the
// lock.
bool TryLock(int descriptor) {
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return false;
    return true;
}

std::string RandomHex() {
    std::random_device random;
    // Two 32-bit numbers of eight digits each, plus the terminating zero.
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

}  // namespace

// Tries the candidates in order and returns the first that can be made and passes CheckFolder. An
// explicit or session folder is the sole candidate, so its refusal goes straight to the caller.
std::filesystem::path HostStateFolder() {
    auto folders = CandidateFolders();
    std::optional<HostStateFolderRefused> refused;
    for (const auto& folder : folders) {
        try {
            if (!MakePrivateFolder(folder)) {
                int error = errno;
                Refuse(error, folder, std::string("cannot be made (") + std::strerror(error) + ")");
            }
            CheckFolder(folder);
            return folder;
        } catch (const HostStateFolderRefused& error) {
            // A name in /tmp anyone can take first: it must not keep the user from every start.
            if (folders.size() > 1) TraceComputeHost(error.message() + "; the next place is tried");
            // The first refusal is the one reported, since it concerns the preferred place.
            if (!refused) refused = error;
        }
    }
    throw *refused;
}

// The lock belongs to this open of the file, so a second HostStateLock in the same process would
// wait for the first without end.
HostStateLock::HostStateLock() {
    auto path = FileOfFolder("host.lock");
    descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "host state lock");
    while (::flock(descriptor_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // The destructor does not run when a constructor throws, so the descriptor is closed
            // here, with errno saved before the close can change it.
            int error = errno;
            ::close(descriptor_);
            throw std::system_error(error, std::generic_category(), "host state lock");
        }
    }
}

HostStateLock::~HostStateLock() {
    if (descriptor_ >= 0) {
        ::flock(descriptor_, LOCK_UN);
        ::close(descriptor_);
    }
}

nlohmann::json ReadHostStateFile(const std::string& name) {
    UniqueFd file(::open(FileOfFolder(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // The type is checked after opening, on the descriptor itself; O_NONBLOCK lets that open
    // return even for a pipe.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return nullptr;
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    // Parsing without exceptions marks broken text as discarded, which becomes null like a missing
    // file.
    auto value = nlohmann::json::parse(content, nullptr, false);
    return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

// The text goes to a neighbouring ".new" file that is then renamed over the target, so a reader
// finds the old content or the new, not a part. The fixed temporary name is why two writers must
// not run at once.
void WriteHostStateFile(const std::string& name, const nlohmann::json& value) {
    auto target = FileOfFolder(name);
    auto temporary = target;
    temporary += ".new";
    // Whatever an interrupted writer left under that name is made anew, never written through.
    ::unlink(temporary.c_str());
    {
        UniqueFd file(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (file.get() < 0) throw std::system_error(errno, std::generic_category(), "host state write");
        std::string text = value.dump(2);
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
            // A result of 0 sets no errno and is reported as EIO.
            ssize_t written = ::write(file.get(), data, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                int error = written < 0 ? errno : EIO;
                ::unlink(temporary.c_str());
                throw std::system_error(error, std::generic_category(), "host state write");
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "host state write");
    }
}

// The folder is remembered, so that Remove deletes the right file even if the environment has
// since pointed the host elsewhere.
HostStateClaim::HostStateClaim(std::string name) : folder_(HostStateFolder()), name_(std::move(name)) {
    if (!IsClaimName(name_)) throw std::system_error(EINVAL, std::generic_category(), "host state claim " + name_);
    auto path = folder_ / name_;
    descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "host state claim " + name_);
    if (!TryLock(descriptor_)) {
        // A claim held elsewhere, even by another object in this process, is reported as EBUSY.
        int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(descriptor_);
        throw std::system_error(error, std::generic_category(), "host state claim " + name_);
    }
}

HostStateClaim::~HostStateClaim() {
    // Closes without LOCK_UN: after a fork both processes share the lock, and an explicit unlock
    // in the child would take it from the parent too.
    if (descriptor_ >= 0) ::close(descriptor_);
}

void HostStateClaim::Remove() noexcept {
    // The file is deleted while still locked; closing first would let another process claim it and
    // then lose its file. The descriptor is then marked as gone, so the destructor does not close
    // it again.
    if (descriptor_ < 0) return;
    ::unlink((folder_ / name_).c_str());
    ::close(descriptor_);
    descriptor_ = -1;
}

bool IsHostStateClaimHeld(const std::string& name) {
    if (!IsClaimName(name)) return false;
    UniqueFd claim(OpenClaim(FileOfFolder(name)));
    if (claim.get() < 0) return false;
    // The fresh open competes even with this process's own claim, so a refused lock means held,
    // whoever holds it. A lock that succeeds shows that nobody does.
    if (!TryLock(claim.get())) return errno == EWOULDBLOCK;
    ::flock(claim.get(), LOCK_UN);
    return false;
}

void RemoveStaleHostStateClaim(const std::string& name) {
    if (!IsClaimName(name)) return;
    auto path = FileOfFolder(name);
    UniqueFd claim(OpenClaim(path));
    // The lock is kept during the unlink and ends when the descriptor closes.
    if (claim.get() >= 0 && TryLock(claim.get())) ::unlink(path.c_str());
}

std::string ProcessHostStateClaim() {
    struct Claims {
        std::mutex mutex;
        pid_t pid = 0;
        // Kept by folder because the state folder can change during a run, as when a test sets its
        // own.
        std::map<std::string, std::unique_ptr<HostStateClaim>> byFolder;
    };
    // Never destroyed: the claim lasts as long as the process.
    static Claims& claims = *new Claims;
    std::lock_guard lock(claims.mutex);
    if (claims.pid != ::getpid()) {
        // A forked child is a process of its own; the parent keeps holding what it holds.
        claims.byFolder.clear();
        claims.pid = ::getpid();
    }
    auto folder = HostStateFolder();
    auto& claim = claims.byFolder[folder.string()];
    struct stat named {};
    // A claim whose file has been deleted no longer proves anything to others, so it is replaced
    // under a new name. The entry is also null after an earlier attempt that threw.
    if (claim && ::stat((folder / claim->name()).c_str(), &named) == 0) return claim->name();
    // The first claim of this process here: claims of ended processes go first.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        // Other kinds of claim are left alone. Files of live processes stay, because their locks
        // cannot be taken.
        if (name.rfind("process-", 0) == 0) RemoveStaleHostStateClaim(name);
    }
    // A pid can come back, so the random part keeps the names apart: process 4711 gets
    // "process-4711-", 16 hex digits and ".lock".
    claim = std::make_unique<HostStateClaim>("process-" + std::to_string(::getpid()) + "-" + RandomHex() + ".lock");
    return claim->name();
}

ScopedHostStateFolder::ScopedHostStateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivotos-test-host-XXXXXX").string();
    // mkdtemp writes the chosen name into the pattern and makes the folder with mode 0700, which
    // CheckFolder demands.
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
    if (const char* previous = std::getenv("KIVOTOS_HOST_STATE")) {
        // Copied before setenv, which may invalidate the pointer. The flag tells a variable that
        // was set but empty from one that was not set.
        previous_ = previous;
        hadPrevious_ = true;
    }
    ::setenv("KIVOTOS_HOST_STATE", path_.c_str(), 1);
}

ScopedHostStateFolder::~ScopedHostStateFolder() {
    if (hadPrevious_)
        ::setenv("KIVOTOS_HOST_STATE", previous_.c_str(), 1);
    else
        ::unsetenv("KIVOTOS_HOST_STATE");
    // A destructor must not throw, so a folder that cannot be fully deleted is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace platform::host
