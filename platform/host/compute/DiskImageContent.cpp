// Recognizing disks and images by their bytes, through a descriptor that never blocks.
#include "host/compute/DiskImageContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <winerror.h>

#include "host/compute/ComputeFiles.h"
#include "kernel/ServiceFailure.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

namespace {

constexpr std::size_t SectorSize = 512;
constexpr off_t IsoDescriptorOffset = 16 * 2048;
// The identifiers of ISO 9660 and ECMA-167 (UDF) volume structure descriptors.
constexpr std::string_view IsoIdentifiers[] = {"CD001", "BEA01", "NSR02", "NSR03", "BOOT2", "CDW02", "TEA01"};

struct Opened {
    UniqueFd file;
    int error = 0;  // errno of a failed open
    bool regular = false;
    off_t size = 0;
};

Opened OpenDisk(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO or a device named as a disk must not hold the start for ever.
    Opened opened{UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))};
    if (!opened.file) {
        opened.error = errno;
        return opened;
    }
    struct stat status {};
    if (::fstat(opened.file.get(), &status) != 0) {
        opened.error = errno;
        opened.file = UniqueFd();
        return opened;
    }
    opened.regular = S_ISREG(status.st_mode);
    opened.size = status.st_size;
    return opened;
}

std::string ReadAt(int file, off_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        ssize_t count = ::pread(file, bytes.data() + done, length - done, offset + static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
    }
    bytes.resize(done);
    return bytes;
}

std::optional<DiskImageKind> KindOf(int file, off_t size) {
    if (size < static_cast<off_t>(SectorSize)) return std::nullopt;  // a zero-length raw disk holds nothing
    std::string head = ReadAt(file, 0, 2 * SectorSize);
    if (head.size() < SectorSize) return std::nullopt;
    if (head.compare(0, 8, "vhdxfile") == 0) return DiskImageKind::Vhdx;
    // A dynamic VHD starts with a copy of its footer; a fixed one has only the footer, which
    // older writers made 511 bytes long.
    if (head.compare(0, 8, "conectix") == 0) return DiskImageKind::Vhd;
    for (off_t footer : {static_cast<off_t>(SectorSize), static_cast<off_t>(SectorSize - 1)})
        if (size >= footer && ReadAt(file, size - footer, 8) == "conectix") return DiskImageKind::Vhd;
    if (size > IsoDescriptorOffset + 6) {
        std::string descriptor = ReadAt(file, IsoDescriptorOffset + 1, 5);
        if (std::find(std::begin(IsoIdentifiers), std::end(IsoIdentifiers), descriptor) != std::end(IsoIdentifiers))
            return DiskImageKind::Iso;
    }
    if (head.size() >= 2 * SectorSize && head.compare(SectorSize, 8, "EFI PART") == 0) return DiskImageKind::Raw;
    if (static_cast<unsigned char>(head[510]) == 0x55 && static_cast<unsigned char>(head[511]) == 0xAA)
        return DiskImageKind::Raw;
    if (std::all_of(head.begin(), head.begin() + SectorSize, [](char c) { return c == '\0'; }))
        return DiskImageKind::Raw;
    return std::nullopt;
}

[[noreturn]] void ThrowNotADisk(const std::filesystem::path& path, const std::string& why) {
    throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                         path.string() + " is not a virtual disk or image" + (why.empty() ? "." : ": " + why + "."));
}

}  // namespace

std::optional<DiskImageKind> ReadDiskImageKind(const std::filesystem::path& path) {
    Opened opened = OpenDisk(path);
    if (!opened.file || !opened.regular) return std::nullopt;
    return KindOf(opened.file.get(), opened.size);
}

DiskImageKind CheckDiskImage(const std::filesystem::path& path, bool image) {
    Opened opened = OpenDisk(path);
    if (!opened.file) ThrowFileFailure(opened.error, path, image ? "Cannot open the image" : "Cannot open the disk");
    if (!opened.regular) ThrowNotADisk(path, "it is not a regular file");
    auto kind = KindOf(opened.file.get(), opened.size);
    if (!kind) ThrowNotADisk(path, opened.size == 0 ? "it is empty" : "");
    // An image goes to an optical drive, which reads only what an ISO holds.
    if (image && *kind != DiskImageKind::Iso) ThrowNotADisk(path, "an optical drive takes only an ISO image");
    return *kind;
}

}  // namespace platform::host
