/*
 * Writes a machine's saved state and reads it back: a header, an optional HMAC-SHA256, a JSON
 * record and, in the second format, the engine's byte stream. The streaming writer hands the
 * engine a descriptor while a second thread sums up what arrives, and completes the header only
 * afterwards. `ReadSaveStateFileHeader` checks the structure and the record and fills in the
 * stream's place and checksum; `CheckSaveStateStream` and `CheckSaveStateOrigin` rely on those
 * values, so it has to run first. The CRCs find damage, while the keyed checksum ties the file to
 * the user's key.
 */
#include "host/compute/SaveStateFile.h"

#include <fcntl.h>
#include <nettle/hmac.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <winerror.h>

#include "host/compute/ComputeFiles.h"
#include "host/compute/ComputeHostEvents.h"
#include "host/compute/SaveStateKey.h"
#include "kernel/ServiceFailure.h"
#include "kernel/ThreadStart.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

namespace {

// Eight bytes and a terminator; only the eight are written and compared.
constexpr char Magic[] = "KVTSAVE\x1A";
// Both headers share their first fields: format at 8, header size at 12, record length at 16,
// record CRC at 24. The stream header adds the stream's length at 32 and its CRC at 40. The seal
// takes the last four bytes, at 28 or at 44.
constexpr std::size_t RecordHeaderSize = 32;
constexpr std::size_t StreamHeaderSize = 48;
constexpr std::uint32_t RecordFormat = 1;
constexpr std::uint32_t StreamFormat = 2;
constexpr std::size_t MacSize = SHA256_DIGEST_SIZE;
constexpr char WhatWrite[] = "Cannot write the saved state file";
constexpr char WhatRead[] = "Cannot open the saved state file";

// Continues from `crc`, with 0 to start, so a caller can sum a file piece by piece. zlib takes the
// length as a `uInt`, so larger sizes go in steps of 1 GiB: 3 GiB takes three rounds.
std::uint32_t Crc32(std::uint32_t crc, const char* bytes, std::size_t size) {
    while (size > 0) {
        auto chunk = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(bytes), chunk));
        bytes += chunk;
        size -= chunk;
    }
    return crc;
}

// Little-endian whatever the host's byte order: 0x0130 with size 4 becomes 30 01 00 00. The bytes
// must already be there, as the string is not grown.
void Put(std::string& bytes, std::size_t offset, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t Get(const std::string& bytes, std::size_t offset, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

[[noreturn]] void Invalid(const std::filesystem::path& path, const std::string& reason) {
    throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                         "The saved state file '" + path.string() + "' " + reason);
}

std::string Payload(const SavedMachine& machine) {
    nlohmann::json payload = {
        {"Id", machine.Id},
        {"RuntimeId", machine.RuntimeId},
        {"Owner", machine.Owner},
        {"Configuration", machine.Configuration},
        {"GuestScreen", {{"Width", machine.GuestScreen.Width}, {"Height", machine.GuestScreen.Height}}},
    };
    // The two engine members are written together or not at all, and the reader accepts a record
    // without them.
    if (!machine.Engine.empty()) {
        payload["Engine"] = machine.Engine;
        payload["EngineState"] = machine.EngineState;
    }
    // Bytes that are not valid UTF-8 are replaced instead of making `dump` throw, so an odd name
    // cannot stop a save.
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The header of the version's size, which the size field gives as larger when a keyed checksum
// follows it.
std::string Header(std::uint32_t format, std::size_t headerSize, bool keyed, const std::string& body) {
    std::string header(headerSize, '\0');
    std::memcpy(header.data(), Magic, 8);
    Put(header, 8, format, 4);
    // This is also where the record starts: 32 + 32 = 64 for a keyed record file, 48 + 32 = 80 for
    // a keyed stream file, 32 or 48 without a key.
    Put(header, 12, headerSize + (keyed ? MacSize : 0), 4);
    Put(header, 16, body.size(), 8);
    Put(header, 24, Crc32(0, body.data(), body.size()), 4);
    return header;
}

// The header's last four bytes are a checksum of the bytes before them, so that a changed
// length tells "damaged" from "cut short". Zero: a file written before headers were sealed.
void SealHeader(std::string& header) {
    std::size_t at = header.size() - 4;
    std::uint32_t crc = Crc32(0, header.data(), at);
    Put(header, at, crc, 4);
}

// `headerSize` is the size without the keyed checksum. `header` may be longer, and what lies
// behind the seal is not summed.
bool SealBroken(const std::string& header, std::size_t headerSize) {
    std::size_t at = headerSize - 4;
    auto sealed = static_cast<std::uint32_t>(Get(header, at, 4));
    return sealed != 0 && sealed != Crc32(0, header.data(), at);
}

// `pwrite` may take fewer bytes than asked, hence the loop. It leaves the descriptor's own
// position alone, which the streaming writer has to set by itself.
void WriteAt(int descriptor, const std::string& bytes, off_t offset, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::pwrite(descriptor, bytes.data() + done, bytes.size() - done,
                                 offset + static_cast<off_t>(done));
        if (count < 0) {
            if (errno == EINTR) continue;
            ThrowFileFailure(errno, path, WhatWrite);
        }
        done += static_cast<std::size_t>(count);
    }
}

// Reads `length` bytes from `offset` in chunks; false when the file ends first.
bool StreamCrc(int descriptor, std::uint64_t offset, std::uint64_t length, std::uint32_t& crc,
               const std::filesystem::path& path, const char* what) {
    // One buffer of 1 MiB serves a stream of any length. When the file ends early, `crc` covers
    // only the part that was read.
    std::vector<char> buffer(1 << 20);
    crc = 0;
    while (length > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        ssize_t count = ::pread(descriptor, buffer.data(), want, static_cast<off_t>(offset));
        if (count < 0) {
            if (errno == EINTR) continue;
            ThrowFileFailure(errno, path, what);
        }
        if (count == 0) return false;
        crc = Crc32(crc, buffer.data(), static_cast<std::size_t>(count));
        offset += static_cast<std::uint64_t>(count);
        length -= static_cast<std::uint64_t>(count);
    }
    return true;
}

// Reads exactly `size` bytes at `offset`, fewer when the file ends first.
std::string ReadAt(int descriptor, std::uint64_t offset, std::size_t size, const std::filesystem::path& path) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        ssize_t count = ::pread(descriptor, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (count < 0) {
            if (errno == EINTR) continue;
            ThrowFileFailure(errno, path, WhatRead);
        }
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    // A result shorter than `size` is how callers learn that the file ended.
    bytes.resize(done);
    return bytes;
}

// The keyed checksum, summed as the bytes go by: the payload, the stream, then the header.
class KeyedChecksum {
public:
    explicit KeyedChecksum(const SaveStateKey& key) { hmac_sha256_set_key(&context_, key.size(), key.data()); }
    // The order of the calls is part of the file format: both writers and `CheckSaveStateOrigin`
    // must add the same parts in the same order. The header comes last because its stream length
    // and CRC are known only once the stream is written.
    void Add(const char* bytes, std::size_t size) {
        hmac_sha256_update(&context_, size, reinterpret_cast<const std::uint8_t*>(bytes));
    }
    std::string Result() {
        std::string mac(MacSize, '\0');
        // nettle resets the context here, so the sum can be taken only once for a file.
        hmac_sha256_digest(&context_, MacSize, reinterpret_cast<std::uint8_t*>(mac.data()));
        return mac;
    }

private:
    hmac_sha256_ctx context_{};
};

// The user's key, or none when it cannot be used: the save is then written without a keyed
// checksum, so that the machine's state is kept all the same, and its restore asks.
std::optional<KeyedChecksum> SaveChecksum() {
    try {
        return KeyedChecksum(UserSaveStateKey());
    } catch (const SaveStateKeyRefused& refused) {
        TraceComputeHost(std::string("saved state written without a keyed checksum: ") + refused.what());
        return std::nullopt;
    }
}

// Goes through all bytes even after a difference, so the time it takes does not tell how many
// leading bytes match.
bool SameBytes(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

}  // namespace

void WriteSaveStateFile(const std::filesystem::path& path, const SavedMachine& machine) {
    std::string body = Payload(machine);
    auto keyed = SaveChecksum();
    std::string header = Header(RecordFormat, RecordHeaderSize, keyed.has_value(), body);
    // Sealed before the keyed sum, which covers the seal too. The keyed checksum is then appended
    // and is covered by neither. A body of 500 bytes gives a file of 32 + 32 + 500 = 564.
    SealHeader(header);
    if (keyed) {
        keyed->Add(body.data(), body.size());
        keyed->Add(header.data(), header.size());
        header += keyed->Result();
    }
    RemoveAbandonedTemporariesOf(path);
    ReplaceFile(path, header + body, WhatWrite);
}

// Reads the stream back right behind its writer and sums it up, so that the checksum is ready
// a moment after the last byte is written. Reading what is already in the file never races
// the writer: it only takes what fstat says is there.
class StreamFollower {
public:
    // Borrows the descriptor and the keyed sum, so both must outlive the follower, and nobody else
    // may add to the sum before `Finish`. The thread starts in the constructor's body, when the
    // members it uses are already initialized.
    StreamFollower(int descriptor, std::uint64_t start, KeyedChecksum* keyed)
        : descriptor_(descriptor), at_(start), start_(start), keyed_(keyed) {
        thread_ = StartThread("save-sum", [this] { Run(); });
    }
    // Joins even when the engine's writer throws; destroying a `std::thread` that is still
    // joinable would end the process.
    ~StreamFollower() { Finish(); }
    // Once the writer is done: reads to the end and gives the stream's length and checksum.
    void Finish() {
        {
            std::lock_guard lock(mutex_);
            written_ = true;
        }
        // A second call, such as the destructor's after an explicit one, finds nothing left to
        // join.
        if (thread_.joinable()) thread_.join();
    }
    // The thread changes the length, checksum and error without the lock, so they may be read only
    // after `Finish`, whose join makes the final values visible.
    std::uint64_t Length() const { return at_ - start_; }
    std::uint32_t Crc() const { return crc_; }
    int Error() const { return error_; }

private:
    void Run() {
        std::vector<char> buffer(1 << 20);
        for (;;) {
            bool last;
            {
                std::lock_guard lock(mutex_);
                // Taken before `fstat`, not after: if the writer was done by now, the size read
                // next is final. The other way round, bytes written between the two steps would be
                // missed.
                last = written_;
            }
            struct stat status {};
            if (::fstat(descriptor_, &status) != 0) {
                error_ = errno;
                return;
            }
            auto end = static_cast<std::uint64_t>(status.st_size);
            while (at_ < end) {
                auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - at_, buffer.size()));
                // `pread` does not move the file position, which the writer uses on the same
                // descriptor.
                ssize_t count = ::pread(descriptor_, buffer.data(), want, static_cast<off_t>(at_));
                if (count < 0 && errno == EINTR) continue;
                if (count <= 0) {
                    // No bytes below the size `fstat` gave means that the file shrank, which is
                    // reported as an I/O error.
                    error_ = count < 0 ? errno : EIO;
                    return;
                }
                crc_ = Crc32(crc_, buffer.data(), static_cast<std::size_t>(count));
                if (keyed_) keyed_->Add(buffer.data(), static_cast<std::size_t>(count));
                at_ += static_cast<std::uint64_t>(count);
            }
            if (last) return;
            // Caught up with the writer. Nothing signals new bytes, so the size is looked at again
            // after half a millisecond.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    int descriptor_;
    std::uint64_t at_;
    std::uint64_t start_;
    KeyedChecksum* keyed_;
    std::uint32_t crc_ = 0;
    int error_ = 0;
    std::mutex mutex_;
    bool written_ = false;
    std::thread thread_;
};

void WriteSaveStateFile(const std::filesystem::path& path, const SavedMachine& machine,
                        const std::function<void(int descriptor)>& writeStream) {
    std::string body = Payload(machine);
    auto keyed = SaveChecksum();
    std::string header = Header(StreamFormat, StreamHeaderSize, keyed.has_value(), body);
    if (keyed) {
        keyed->Add(body.data(), body.size());
        // Zeros keep the place of the keyed checksum, so that the record and the stream lie at
        // their final offsets from the first write on.
        header.resize(StreamHeaderSize + MacSize, '\0');
    }
    // What an earlier save left behind (a kill mid-way) goes once nothing holds it.
    RemoveAbandonedTemporariesOf(path);
    ReplacementFile file = NewReplacementFile(path, WhatWrite);
    // This header is provisional: the stream's length and CRC, the seal and the keyed checksum are
    // still zero.
    WriteAt(file.Descriptor(), header + body, 0, path);
    const std::uint64_t start = header.size() + body.size();
    // `WriteAt` left the file position where it was, so without this step the engine's stream
    // would not start behind the record.
    if (::lseek(file.Descriptor(), static_cast<off_t>(start), SEEK_SET) < 0) ThrowFileFailure(errno, path, WhatWrite);
    // Declared after `file` and `keyed`, hence destroyed before them: if `writeStream` throws, the
    // thread is joined while both still exist.
    StreamFollower follower(file.Descriptor(), start, keyed ? &*keyed : nullptr);
    // All of the stream must be in the file when this returns, because `Finish` takes the size it
    // then finds as the end.
    writeStream(file.Descriptor());
    follower.Finish();
    if (follower.Error()) ThrowFileFailure(follower.Error(), path, WhatWrite);
    Put(header, 32, follower.Length(), 8);
    Put(header, 40, follower.Crc(), 4);
    if (keyed) {
        // Cut back to 48 bytes, because `SealHeader` writes into the last four bytes of what it is
        // given; with the 32 zeros still attached, the seal would land in the keyed checksum's
        // place.
        header.resize(StreamHeaderSize);
        SealHeader(header);
        keyed->Add(header.data(), header.size());
        header += keyed->Result();
    } else {
        SealHeader(header);
    }
    // As long as the provisional header, so it replaces exactly that and leaves the record behind
    // it untouched.
    WriteAt(file.Descriptor(), header, 0, path);
    CommitReplacement(file, path, WhatWrite);
}

// Checks the structure and both CRCs, but not the keyed checksum, which is left to
// `CheckSaveStateOrigin`.
SavedMachine ReadSaveStateFile(const std::filesystem::path& path) {
    SavedMachine machine = ReadSaveStateFileHeader(path);
    CheckSaveStateStream(path, machine);
    return machine;
}

void CheckSaveStateStream(const std::filesystem::path& path, const SavedMachine& machine) {
    // Zero stands for a file without a stream; a real stream starts behind a header of at least 48
    // bytes.
    if (machine.StreamOffset == 0) return;
    UniqueFd file = OpenFileToRead(path, WhatRead);
    std::uint32_t crc = 0;
    if (!StreamCrc(file.get(), machine.StreamOffset, machine.StreamLength, crc, path, WhatRead))
        Invalid(path, "is cut short.");
    if (crc != machine.StreamCrc) Invalid(path, "is damaged (checksum mismatch).");
}

SavedMachine ReadSaveStateFileHeader(const std::filesystem::path& path) {
    UniqueFd file = OpenFileToRead(path, WhatRead);
    // Reads enough for the largest header, 80 bytes. A small record file may be shorter than that,
    // and with a smaller header the rest is already the record, so the checks below go by the size
    // actually read.
    std::string header = ReadAt(file.get(), 0, StreamHeaderSize + MacSize, path);
    if (header.size() < 8 || header.compare(0, 8, Magic, 8) != 0) Invalid(path, "is not a saved state of this host.");
    if (header.size() < RecordHeaderSize) Invalid(path, "is cut short.");
    auto format = Get(header, 8, 4);
    if (format != RecordFormat && format != StreamFormat)
        Invalid(path, "has a format version this host does not know.");
    std::uint64_t headerSize = Get(header, 12, 4), length = Get(header, 16, 8);
    std::uint64_t minimum = format == StreamFormat ? StreamHeaderSize : RecordHeaderSize;
    if (headerSize < minimum) Invalid(path, "has a header this host does not know.");
    // Comes before the lengths are used, so that a changed length is told as damage and not as a
    // short file. A header too short to hold its seal is refused further down as cut short.
    if (header.size() >= minimum && SealBroken(header, static_cast<std::size_t>(minimum)))
        Invalid(path, "is damaged (its header does not match its checksum).");
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) ThrowFileFailure(errno, path, WhatRead);
    // Lengths are checked against the file before anything is read (or allocated) for them.
    auto size = static_cast<std::uint64_t>(status.st_size);
    // Subtracting instead of adding keeps a huge length from wrapping around, and the test before
    // it keeps the subtraction from going below zero. With a file of 1000 bytes and a header of
    // 80, a length of 950 is refused, as only 920 are left.
    if (header.size() < minimum || headerSize > size || length > size - headerSize) Invalid(path, "is cut short.");
    std::string body = ReadAt(file.get(), headerSize, static_cast<std::size_t>(length), path);
    // Still possible after the size check, if the file shrinks in between.
    if (body.size() < length) Invalid(path, "is cut short.");
    if (Crc32(0, body.data(), body.size()) != static_cast<std::uint32_t>(Get(header, 24, 4)))
        Invalid(path, "is damaged (checksum mismatch).");
    SavedMachine machine;
    // A header of another size carries no keyed checksum that this host wrote.
    if (headerSize == minimum + MacSize) machine.Mac = header.substr(minimum, MacSize);
    // `at` throws for a missing member and `get` for one of the wrong type; both end as the same
    // "is damaged" failure. `Owner`, `Engine` and `EngineState` may be missing.
    try {
        auto payload = nlohmann::json::parse(body);
        machine.Id = payload.at("Id").get<std::string>();
        machine.RuntimeId = payload.at("RuntimeId").get<std::string>();
        machine.Owner = payload.value("Owner", "");
        machine.Configuration = payload.at("Configuration");
        const auto& screen = payload.at("GuestScreen");
        machine.GuestScreen = {screen.at("Width").get<std::uint32_t>(), screen.at("Height").get<std::uint32_t>()};
        machine.Engine = payload.value("Engine", "");
        if (payload.contains("EngineState")) machine.EngineState = payload["EngineState"];
    } catch (const nlohmann::json::exception& error) {
        Invalid(path, std::string("is damaged: ") + error.what());
    }
    if (format == StreamFormat) {
        // A header of 80 and a record of 1000 put the stream at 1080. The length check above
        // guarantees that this is not past the end of the file, so the subtraction below cannot
        // wrap.
        machine.StreamOffset = headerSize + length;
        machine.StreamLength = Get(header, 32, 8);
        machine.StreamCrc = static_cast<std::uint32_t>(Get(header, 40, 4));
        // The stream's length is known before it is read: a file too short for it is refused at once.
        if (machine.StreamLength > size - machine.StreamOffset) Invalid(path, "is cut short.");
    }
    // Nothing may follow what the header describes: the stream QEMU is handed is exactly the saved one.
    std::uint64_t end = headerSize + length + machine.StreamLength;
    if (size > end) Invalid(path, "is damaged (" + std::to_string(size - end) + " bytes follow its end).");
    return machine;
}

// `machine` must come from `ReadSaveStateFileHeader` for the same path. Its `Mac` only tells
// whether there is a keyed checksum; the one compared is read from the file again here.
void CheckSaveStateOrigin(const std::filesystem::path& path, const SavedMachine& machine) {
    const std::string named = "The saved state file '" + path.string() + "' ";
    if (machine.Mac.empty())
        throw ServiceFailure(TRUST_E_NOSIGNATURE, named + "carries no keyed checksum of this user.");
    std::optional<KeyedChecksum> keyed;
    try {
        // A save goes on without a usable key, but here a refused key is a failure, with a code of
        // its own.
        keyed.emplace(UserSaveStateKey());
    } catch (const SaveStateKeyRefused& refused) {
        throw ServiceFailure(TRUST_E_SUBJECT_NOT_TRUSTED,
                             named + "cannot be checked against this user's key. " + refused.what());
    }
    const std::size_t base = machine.StreamOffset ? StreamHeaderSize : RecordHeaderSize;
    UniqueFd file = OpenFileToRead(path, WhatRead);
    std::string header = ReadAt(file.get(), 0, base + MacSize, path);
    if (header.size() < base + MacSize) Invalid(path, "is cut short.");
    const std::uint64_t length = Get(header, 16, 8);
    std::vector<char> buffer(1 << 20);
    // The payload and the stream lie one after the other, and nothing follows them. The
    // stream's own checksum comes with the same read, so that a damaged file is told as
    // damaged, not as someone else's.
    const std::uint64_t streamStart = base + MacSize + length;
    // With a stream header and a record of 1000 bytes, reading starts at 80, the first chunk ends
    // at 1080 at the latest, and the stream's CRC starts there.
    std::uint64_t at = base + MacSize, end = streamStart + machine.StreamLength;
    std::uint32_t streamCrc = 0;
    while (at < end) {
        // A chunk never spans the payload's end, so that the stream's part of it is whole.
        std::uint64_t limit = at < streamStart ? streamStart : end;
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - at, buffer.size()));
        ssize_t count = ::pread(file.get(), buffer.data(), want, static_cast<off_t>(at));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) ThrowFileFailure(errno, path, WhatRead);
        if (count == 0) Invalid(path, "is cut short.");
        keyed->Add(buffer.data(), static_cast<std::size_t>(count));
        if (at >= streamStart) streamCrc = Crc32(streamCrc, buffer.data(), static_cast<std::size_t>(count));
        at += static_cast<std::uint64_t>(count);
    }
    if (machine.StreamOffset != 0 && streamCrc != machine.StreamCrc) Invalid(path, "is damaged (checksum mismatch).");
    // Only the header proper is added, as when writing: the keyed checksum behind it cannot be
    // part of its own sum.
    keyed->Add(header.data(), base);
    if (!SameBytes(keyed->Result(), header.substr(base, MacSize)))
        throw ServiceFailure(TRUST_E_BAD_DIGEST,
                             named +
                                 "does not match this user's key: it was saved by another user or on "
                                 "another computer, or it was changed since.");
}

}  // namespace platform::host
