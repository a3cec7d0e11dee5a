#include "vhd/VhdImage.h"

#include <array>

#include "vhd/ImageBytes.h"

namespace platform::vhd {

namespace {

constexpr std::size_t FooterSize = 512;
constexpr std::size_t HeaderSize = 1024;
constexpr std::uint64_t HeaderOffset = FooterSize;
constexpr std::uint64_t TableOffset = HeaderOffset + HeaderSize;
constexpr std::uint32_t FormatVersion = 0x00010000;
constexpr std::uint32_t DiskTypeDynamic = 3;
constexpr std::uint32_t ChecksumOffsetFooter = 64;
constexpr std::uint32_t ChecksumOffsetHeader = 36;

// One's complement of the byte sum, the checksum field counted as zero.
std::uint32_t Checksum(std::span<const std::uint8_t> bytes) noexcept {
    std::uint32_t sum = 0;
    for (std::uint8_t byte : bytes) sum += byte;
    return ~sum;
}

std::array<std::uint8_t, FooterSize> Footer(const DynamicVhd& disk) {
    std::array<std::uint8_t, FooterSize> footer{};
    Bytes out(footer);
    PutText(out, 0, "conectix");
    PutBe32(out, 8, 0x00000002);  // features: the reserved bit every image carries
    PutBe32(out, 12, FormatVersion);
    PutBe64(out, 16, HeaderOffset);
    PutBe32(out, 24, disk.timestamp);
    // Readers take the disk's size from the current size field rather than from the
    // geometry when the creator is the Windows disk service, which is what this writer
    // stands for; the geometry alone would round most sizes down.
    PutText(out, 28, "win ");
    PutBe32(out, 32, 0x000A0000);
    PutText(out, 36, "Wi2k");
    PutBe64(out, 40, disk.size);  // original size
    PutBe64(out, 48, disk.size);  // current size
    VhdGeometry geometry = VhdGeometryForSectors(disk.size / VhdSectorSize);
    PutBe16(out, 56, geometry.cylinders);
    out[58] = geometry.heads;
    out[59] = geometry.sectorsPerTrack;
    PutBe32(out, 60, DiskTypeDynamic);
    PutGuid(out, 68, disk.uniqueId);
    PutBe32(out, ChecksumOffsetFooter, Checksum(footer));
    return footer;
}

}  // namespace

VhdGeometry VhdGeometryForSectors(std::uint64_t totalSectors) noexcept {
    constexpr std::uint64_t largest = 65535ull * 16 * 255;
    if (totalSectors > largest) totalSectors = largest;
    std::uint64_t sectorsPerTrack, heads, cylinderTimesHeads;
    if (totalSectors >= 65535ull * 16 * 63) {
        sectorsPerTrack = 255;
        heads = 16;
        cylinderTimesHeads = totalSectors / sectorsPerTrack;
    } else {
        sectorsPerTrack = 17;
        cylinderTimesHeads = totalSectors / sectorsPerTrack;
        heads = (cylinderTimesHeads + 1023) / 1024;
        if (heads < 4) heads = 4;
        if (cylinderTimesHeads >= heads * 1024 || heads > 16) {
            sectorsPerTrack = 31;
            heads = 16;
            cylinderTimesHeads = totalSectors / sectorsPerTrack;
        }
        if (cylinderTimesHeads >= heads * 1024) {
            sectorsPerTrack = 63;
            heads = 16;
            cylinderTimesHeads = totalSectors / sectorsPerTrack;
        }
    }
    return {static_cast<std::uint16_t>(cylinderTimesHeads / heads), static_cast<std::uint8_t>(heads),
            static_cast<std::uint8_t>(sectorsPerTrack)};
}

void WriteDynamicVhd(ImageFile& file, const DynamicVhd& disk) {
    const std::uint64_t blocks = (disk.size + disk.blockSize - 1) / disk.blockSize;
    const std::uint64_t tableLength = (blocks * 4 + VhdSectorSize - 1) / VhdSectorSize * VhdSectorSize;
    const auto footer = Footer(disk);

    // The footer's copy at the start lets a reader find the header when the end is damaged.
    std::array<std::uint8_t, FooterSize + HeaderSize> start{};
    Bytes out(start);
    std::copy(footer.begin(), footer.end(), start.begin());
    Bytes header = out.subspan(HeaderOffset, HeaderSize);
    PutText(header, 0, "cxsparse");
    PutBe64(header, 8, ~0ull);  // no further structure
    PutBe64(header, 16, TableOffset);
    PutBe32(header, 24, FormatVersion);
    PutBe32(header, 28, static_cast<std::uint32_t>(blocks));
    PutBe32(header, 32, disk.blockSize);
    PutBe32(header, ChecksumOffsetHeader, Checksum(header));

    file.Write(0, start);
    // 0xFFFFFFFF marks a block that is not allocated; the padding of the last sector too.
    file.Fill(TableOffset, tableLength, 0xFF);
    file.Write(TableOffset + tableLength, footer);
}

}  // namespace platform::vhd
