// Copies of whole files to and from the server over the connection, never a half file under
// the real name on either side.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <winerror.h>

#include "host/FaultInjection.h"
#include "host/compute/ComputeFiles.h"
#include "host/compute/libvirt/SshCommandProcess.h"
#include "host/compute/libvirt/SshConnection.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

// Moves one whole file each way through the standard streams of an ssh process that runs a small
// script on the server. CopyToServer feeds the file to ReceiveScript, which compares the byte
// count with the size it was told before renaming; CopyFromServer reads a size line and then the
// bytes from SendScript, and makes the same comparison here before CommitReplacement. WriteAll and
// ReadSome do the transfers and limit each wait. RequireConnected is called before a copy starts
// and again on some failures, ahead of the copy's own error.
constexpr std::size_t BlockSize = 1 << 20;
// A copy that moves nothing for this long has stalled (ssh's keep-alive ends a dead server sooner).
constexpr int StallMilliseconds = 60000;
// Covers what is left once the data has moved: for a copy to the server that includes counting the
// bytes, the sync and the rename.
constexpr auto EndTimeout = std::chrono::seconds(30);

// On the server: the bytes arrive in a temporary beside the target (0600, by mktemp), which is
// renamed over the target only when all $2 of them are there; else it is removed.
constexpr char ReceiveScript[] =
    "t=$(mktemp \"$1.partial.XXXXXXXXXX\") || exit 1\n"
    "trap 'rm -f -- \"$t\"' EXIT\n"
    "cat >\"$t\" || exit 1\n"
    "s=$(wc -c <\"$t\") || exit 1\n"
    "[ $s -eq \"$2\" ] || { echo \"only $s of $2 bytes arrived\" >&2; exit 1; }\n"
    "sync \"$t\" 2>/dev/null || sync\n"
    "mv -f -- \"$t\" \"$1\" || exit 1\n"
    "trap - EXIT\n";
// On the server: the size on a line of its own, then the bytes.
constexpr char SendScript[] =
    "[ -f \"$1\" ] || { echo \"no file $1\" >&2; exit 1; }\n"
    "wc -c <\"$1\" || exit 1\n"
    "exec cat -- \"$1\"\n";

// For messages only: a quote inside the text stays as it is, so the result is no shell quoting.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The leading '/' also keeps the scripts' commands from reading the path as an option, since not
// each of them puts "--" before it. A trailing '/' would name a folder. Thus "/srv/a.img" passes,
// while "a.img", "/srv/" and "" are refused; the test for empty comes first because back() needs a
// character.
void RequireRemoteFilePath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.back() == '/')
        throw ServiceFailure(E_INVALIDARG, "The file " + Quoted(path) + " on the server must be an absolute path.");
}

// A copy can be made to fail midway on purpose ("ssh:copy"), after its first block.
void ThrowInjectedCopyFault() {
    auto injected = TakeInjectedFailure("ssh:copy");
    if (injected) throw ServiceFailure(injected->code, "The copy was made to fail midway.");
}

// Returns only when all `size` bytes are handed over. The stall limit applies to each wait and not
// to the whole copy, so a slow transfer may take as long as it needs while it keeps moving.
void WriteAll(int socket, const char* data, std::size_t size, const std::string& what) {
    while (size > 0) {
        pollfd entry{socket, POLLOUT, 0};
        int ready = ::poll(&entry, 1, StallMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_TIMEOUT), what + ": the copy stalled.");
        // With MSG_NOSIGNAL a closed other end is reported as EPIPE; without it SIGPIPE would by
        // default end this whole process.
        ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (sent < 0) throw ServiceFailure(E_FAIL, what + ": ssh ended early (" + std::strerror(errno) + ").");
        // send may take only a part: if 200000 of 1048576 bytes go, the next round starts 200000
        // further on with 848576 left.
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

// Some bytes of the output, or 0 at its end.
std::size_t ReadSome(int output, char* buffer, std::size_t size, const std::string& what) {
    for (;;) {
        pollfd entry{output, POLLIN, 0};
        int ready = ::poll(&entry, 1, StallMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_TIMEOUT), what + ": the copy stalled.");
        // A hang-up also wakes poll, even with no data left; read then returns 0, which is how the
        // caller learns of the end.
        ssize_t got = ::read(output, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ServiceFailure(E_FAIL, what + ": " + std::strerror(errno) + ".");
        return static_cast<std::size_t>(got);
    }
}

}  // namespace

// Opens and measures the local file before ssh is started, so a file that cannot be read costs no
// run on the server. Returns normally only when the remote script ended with status 0, that is,
// after its rename.
void SshConnection::CopyToServer(const std::filesystem::path& local, const std::string& remotePath) {
    RequireRemoteFilePath(remotePath);
    RequireConnected();
    const std::string what = "Cannot copy " + Quoted(local.string()) + " to " + Quoted(remotePath) + " on " +
                             control_->ServerName();
    UniqueFd source = OpenFileToRead(local, "Cannot copy to the server");
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) ThrowFileFailure(errno, local, "Cannot copy to the server");
    // Fixed before the first byte goes out, because the script gets it as an argument and has no
    // other way to tell a complete copy from a broken one.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    SshCommandStreams streams;
    streams.writeInput = true;
    // The "sh" after the script becomes its $0, which makes remotePath $1 and the size $2.
    SshCommandProcess ssh(control_->SshProgram(),
                          control_->Arguments({"-T"},
                                              {"sh", "-c", ReceiveScript, "sh", remotePath, std::to_string(size)}),
                          control_->NewPath("copy", ".log"), streams);
    std::vector<char> buffer(BlockSize);
    std::uint64_t sent = 0;
    try {
        for (;;) {
            ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) ThrowFileFailure(errno, local, "Cannot copy to the server");
            // The loop ends at the file's real end and not at `size`, so a file that grew shows up
            // below as well as one that shrank.
            if (got == 0) break;
            WriteAll(ssh.Input(), buffer.data(), static_cast<std::size_t>(got), what);
            sent += static_cast<std::uint64_t>(got);
            ThrowInjectedCopyFault();
        }
        if (sent != size)
            throw ServiceFailure(E_FAIL, what + ": the file changed while it was copied (" + std::to_string(sent) +
                                             " bytes, not " + std::to_string(size) + ").");
    } catch (...) {
        // The server sees a short copy and drops its temporary; waited for, so that nothing is
        // left there when the failure is told.
        ssh.CloseInput();
        ssh.Wait(EndTimeout);
        throw;
    }
    // The script's cat reads until its input ends, so the wait below must come after this close or
    // it would wait for a process that is itself waiting.
    ssh.CloseInput();
    int status = ssh.Wait(EndTimeout);
    if (status != 0) {
        RequireConnected();
        std::string errors = ssh.Errors();
        throw ServiceFailure(E_FAIL,
                             what + (errors.empty() ? " (status " + std::to_string(status) + ")." : ": " + errors));
    }
}

// The bytes go to the replacement's descriptor, and `local` is replaced only by CommitReplacement
// at the end, so each failure before that leaves its old content in place.
void SshConnection::CopyFromServer(const std::string& remotePath, const std::filesystem::path& local) {
    RequireRemoteFilePath(remotePath);
    RequireConnected();
    const std::string what = "Cannot copy " + Quoted(remotePath) + " from " + control_->ServerName() + " to " +
                             Quoted(local.string());
    ReplacementFile target = NewReplacementFile(local, "Cannot copy from the server");
    SshCommandProcess ssh(control_->SshProgram(),
                          control_->Arguments({"-T"}, {"sh", "-c", SendScript, "sh", remotePath}),
                          control_->NewPath("copy", ".log"));
    // Waits for ssh to end first, so that its status is known and its error text complete. That
    // text is preferred to `why`, and the exception is returned so that the callers' throw stays
    // visible. Status 255 is ssh's own failure, hence the question about the connection.
    auto failed = [&](const std::string& why) -> ServiceFailure {
        int status = ssh.Wait(EndTimeout);
        std::string errors = ssh.Errors();
        if (status == 255) RequireConnected();
        return ServiceFailure(E_FAIL, what + ": " + (errors.empty() ? why : errors));
    };
    std::vector<char> buffer(BlockSize);
    // The size line first; what follows it in the same read is the file's first bytes.
    std::string header;
    std::size_t newline = std::string::npos;
    while (newline == std::string::npos) {
        std::size_t got = ReadSome(ssh.Output(), buffer.data(), buffer.size(), what);
        if (got == 0) throw failed("the server sent nothing.");
        // Reads do not follow line ends: "10" and then "24\nabc" add up to "1024\nabc", with the
        // newline at 4.
        header.append(buffer.data(), got);
        newline = header.find('\n');
        if (newline == std::string::npos && header.size() > 64) throw failed("the server sent no size.");
    }
    std::string sizeText = header.substr(0, newline);
    // Some wc programs pad the number: "   1024" becomes "1024". Text of spaces alone is erased
    // whole and refused as empty.
    sizeText.erase(0, sizeText.find_first_not_of(' '));
    // Nineteen digits make at most 9999999999999999999, which fits 64 unsigned bits, so stoull
    // cannot overflow.
    if (sizeText.empty() || sizeText.size() > 19 || sizeText.find_first_not_of("0123456789") != std::string::npos)
        throw failed("the server sent no size.");
    const std::uint64_t size = std::stoull(sizeText);
    std::uint64_t received = 0;
    auto store = [&](const char* data, std::size_t count) {
        while (count > 0) {
            ssize_t written = ::write(target.Descriptor(), data, count);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) ThrowFileFailure(errno, local, "Cannot copy from the server");
            data += written;
            count -= static_cast<std::size_t>(written);
        }
    };
    // With "5\nhel" in the header, "hel" is stored here and counts as 3, and the loop below has 2
    // bytes to fetch.
    std::string first = header.substr(newline + 1);
    store(first.data(), first.size());
    received += first.size();
    // Reads to the end of the output even once `size` is reached, so surplus bytes are counted and
    // fail the comparison too. An empty file leaves at the first read.
    for (;;) {
        if (received > 0) ThrowInjectedCopyFault();
        std::size_t got = ReadSome(ssh.Output(), buffer.data(), buffer.size(), what);
        if (got == 0) break;
        store(buffer.data(), got);
        received += got;
    }
    int status = ssh.Wait(EndTimeout);
    // Both tests are needed: cat can fail after the size was sent, and a good status alone does
    // not prove that the count matches.
    if (status != 0 || received != size) {
        if (status == 255) RequireConnected();
        std::string errors = ssh.Errors();
        throw ServiceFailure(E_FAIL, what + ": " +
                                         (!errors.empty() ? errors
                                                          : "only " + std::to_string(received) + " of " +
                                                                std::to_string(size) + " bytes arrived."));
    }
    CommitReplacement(target, local, "Cannot copy from the server");
}

}  // namespace platform::host
