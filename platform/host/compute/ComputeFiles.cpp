/*
 * File access for the compute service, with errors from the system turned into ServiceFailure by
 * ThrowFileFailure; the text each caller passes as what opens the message. Reading goes through
 * OpenFileToRead, which accepts only regular files. Writing either creates a file readable by its
 * owner alone or fills a replacement that is committed once its content is complete.
 */
#include "host/compute/ComputeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <winerror.h>

#include "kernel/LinuxErrors.h"
#include "kernel/ReplacementFile.h"
#include "kernel/ServiceFailure.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

namespace {

// Repeats until every byte is written, since write may take only a part. With flush it returns
// only after fsync has succeeded.
void WriteAll(int descriptor, std::string_view content, const std::filesystem::path& path, const std::string& what,
              bool flush = true) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t written = ::write(descriptor, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            ThrowFileFailure(errno, path, what);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (flush && ::fsync(descriptor) != 0) ThrowFileFailure(errno, path, what);
}

}  // namespace

// Never returns. For example, ENOENT for /vm/a/disk gives ERROR_PATH_NOT_FOUND if /vm/a is not a
// folder; if it is, the code mapped from ENOENT stays. The message is built from the error passed
// in, not from errno, which the folder test may have changed.
void ThrowFileFailure(int error, const std::filesystem::path& path, const std::string& what) {
    HRESULT code = HRESULT_FROM_WIN32(static_cast<long>(Win32ErrorFromErrno(error)));
    // As on Windows: a missing folder on the way is another failure than a missing file.
    std::error_code ignored;
    if (error == ENOENT && path.has_parent_path() && !std::filesystem::is_directory(path.parent_path(), ignored))
        code = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    throw ServiceFailure(code, what + " '" + path.string() + "': " + std::strerror(error) + ".");
}

// Returns an open descriptor at the start of the file, owned by the caller. The type is checked on
// the descriptor, so the file that was checked is the one that is read.
UniqueFd OpenFileToRead(const std::filesystem::path& path, const std::string& what) {
    // Not waiting on a pipe nor following a link planted at the name: only a plain file is read.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        int error = errno;
        struct stat named {};
        // ELOOP can also come from links in the folders on the way, so lstat confirms that the
        // last name is itself a link before the message says so.
        if (error == ELOOP && ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode))
            throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                                 what + " '" + path.string() + "': it is a link, which the host does not follow.");
        ThrowFileFailure(error, path, what);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) ThrowFileFailure(errno, path, what);
    if (!S_ISREG(status.st_mode))
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                             what + " '" + path.string() + "': it is not a regular file.");
    // O_NONBLOCK was wanted only for the open; it is cleared so that callers get a descriptor with
    // ordinary blocking reads.
    int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) ThrowFileFailure(errno, path, what);
    return file;
}

std::string ReadWholeFile(const std::filesystem::path& path, const std::string& what) {
    UniqueFd file = OpenFileToRead(path, what);
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            ThrowFileFailure(errno, path, what);
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

void CreateNewFile(const std::filesystem::path& path, std::string_view content, const std::string& what) {
    // The files of a machine hold its secrets (keys, memory): like the real host, which gives
    // them to the machine and its owner only, nobody else may read them, whatever the umask says.
    UniqueFd file(CreateOwnerOnlyFile(path));
    if (file.get() < 0) ThrowFileFailure(errno, path, what);
    // If writing or flushing fails, the partial file is removed and the same exception goes on to
    // the caller.
    try {
        WriteAll(file.get(), content, path, what);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

// WriteAll is told not to flush because the choice is passed to the commit. If writing throws, the
// commit is never reached.
void ReplaceFile(const std::filesystem::path& path, std::string_view content, const std::string& what, bool flush) {
    ReplacementFile file = NewReplacementFile(path, what);
    WriteAll(file.Descriptor(), content, path, what, false);
    CommitReplacement(file, path, what, flush);
}

// Turns the constructor's system_error into a ServiceFailure that names the path. The handler
// needs no return, since ThrowFileFailure always throws.
ReplacementFile NewReplacementFile(const std::filesystem::path& path, const std::string& what) {
    try {
        return ReplacementFile(path);
    } catch (const std::system_error& error) {
        ThrowFileFailure(error.code().value(), path, what);
    }
}

// Kept apart from NewReplacementFile so that a caller can write the content in its own way between
// the two, as ReplaceFile does with WriteAll.
void CommitReplacement(ReplacementFile& file, const std::filesystem::path& path, const std::string& what, bool flush) {
    try {
        file.Commit(flush);
    } catch (const std::system_error& error) {
        ThrowFileFailure(error.code().value(), path, what);
    }
}

}  // namespace platform::host
