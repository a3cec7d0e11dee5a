#include "vhd/VhdxImage.h"

#include <array>
#include <vector>

#include "vhd/Crc32c.h"
#include "vhd/ImageBytes.h"

namespace platform::vhd {

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// Every region starts and ends on a 1 MiB boundary, so that blocks added later behind the
// allocation table stay aligned.
constexpr std::uint64_t HeaderOffsets[] = {64 * KiB, 128 * KiB};
constexpr std::uint64_t RegionTableOffsets[] = {192 * KiB, 256 * KiB};
constexpr std::size_t HeaderSize = 4 * KiB;
constexpr std::size_t RegionTableSize = 64 * KiB;
constexpr std::uint64_t LogOffset = 1 * MiB;
constexpr std::uint32_t LogLength = 1 * MiB;
constexpr std::uint64_t MetadataOffset = 2 * MiB;
constexpr std::uint32_t MetadataLength = 1 * MiB;
constexpr std::uint64_t TableOffset = 3 * MiB;
constexpr std::uint32_t MetadataItemsOffset = 64 * KiB;

constexpr GUID BatRegion = {0x2DC27766, 0xF623, 0x4200, {0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08}};
constexpr GUID MetadataRegion = {0x8B7CA206, 0x4790, 0x4B9A, {0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E}};
constexpr GUID FileParametersItem = {0xCAA16737, 0xFA36, 0x4D43, {0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B}};
constexpr GUID VirtualDiskSizeItem = {0x2FA54224, 0xCD1B, 0x4876, {0xB2, 0x11, 0x5D, 0xBE, 0xD8, 0x3B, 0xF4, 0xB8}};
constexpr GUID Page83DataItem = {0xBECA12AB, 0xB2E6, 0x4523, {0x93, 0xEF, 0xC3, 0x09, 0xE0, 0x00, 0xC7, 0x46}};
constexpr GUID LogicalSectorSizeItem = {0x8141BF1D, 0xA96F, 0x4709, {0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F}};
constexpr GUID PhysicalSectorSizeItem = {0xCDA348C7, 0x445D, 0x4471, {0x9C, 0xC9, 0xE9, 0x88, 0x52, 0x51, 0xC5, 0x56}};

constexpr std::uint32_t ItemIsVirtualDisk = 0x2;
constexpr std::uint32_t ItemIsRequired = 0x4;

constexpr char16_t Creator[] = u"Kivotos virtual disk service";

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Entries of the allocation table: per chunk of payload blocks one sector bitmap entry.
// The region covers whole chunks, which is never less than the format's own count.
std::uint64_t TableLength(const DynamicVhdx& disk) {
    const std::uint64_t chunkRatio = (std::uint64_t{1} << 23) * disk.logicalSectorSize / disk.blockSize;
    const std::uint64_t dataBlocks = (disk.size + disk.blockSize - 1) / disk.blockSize;
    const std::uint64_t chunks = (dataBlocks + chunkRatio - 1) / chunkRatio;
    return RoundUp(chunks * (chunkRatio + 1) * 8, MiB);
}

void WriteHeader(ImageFile& file, int index, const DynamicVhdx& disk) {
    std::array<std::uint8_t, HeaderSize> header{};
    Bytes out(header);
    PutText(out, 0, "head");
    // The reader takes the header with the greater sequence number; both are current now.
    PutLe64(out, 8, static_cast<std::uint64_t>(index));
    PutGuid(out, 16, disk.fileWriteId);
    PutGuid(out, 32, disk.dataWriteId);
    // A zero log id says that the log holds nothing to replay.
    PutLe16(out, 64, 0);  // log version
    PutLe16(out, 66, 1);  // version
    PutLe32(out, 68, LogLength);
    PutLe64(out, 72, LogOffset);
    PutLe32(out, 4, Crc32c(header));
    file.Write(HeaderOffsets[index], header);
}

void WriteRegionTables(ImageFile& file, std::uint64_t tableLength) {
    // The checksum covers the whole table; only its start holds anything but zeros.
    std::vector<std::uint8_t> table(RegionTableSize);
    Bytes out(table);
    PutText(out, 0, "regi");
    PutLe32(out, 8, 2);
    struct Region {
        GUID id;
        std::uint64_t offset;
        std::uint64_t length;
    };
    const Region regions[] = {{BatRegion, TableOffset, tableLength}, {MetadataRegion, MetadataOffset, MetadataLength}};
    std::size_t at = 16;
    for (const auto& region : regions) {
        PutGuid(out, at, region.id);
        PutLe64(out, at + 16, region.offset);
        PutLe32(out, at + 24, static_cast<std::uint32_t>(region.length));
        PutLe32(out, at + 28, 1);  // required
        at += 32;
    }
    PutLe32(out, 4, Crc32c(table));
    for (std::uint64_t offset : RegionTableOffsets) file.Write(offset, out.first(at));
}

void WriteMetadata(ImageFile& file, const DynamicVhdx& disk) {
    constexpr std::size_t entrySize = 32;
    struct Item {
        GUID id;
        std::uint32_t length;
        std::uint32_t flags;
    };
    const Item items[] = {
        {FileParametersItem, 8, ItemIsRequired},
        {VirtualDiskSizeItem, 8, ItemIsVirtualDisk | ItemIsRequired},
        {Page83DataItem, 16, ItemIsVirtualDisk | ItemIsRequired},
        {LogicalSectorSizeItem, 4, ItemIsVirtualDisk | ItemIsRequired},
        {PhysicalSectorSizeItem, 4, ItemIsVirtualDisk | ItemIsRequired},
    };
    constexpr std::size_t count = std::size(items);

    std::array<std::uint8_t, entrySize*(count + 1)> table{};
    Bytes entries(table);
    PutText(entries, 0, "metadata");
    PutLe16(entries, 10, count);
    std::array<std::uint8_t, 8 + 8 + 16 + 4 + 4> values{};
    Bytes data(values);
    std::uint32_t itemOffset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = entrySize * (i + 1);
        PutGuid(entries, at, items[i].id);
        PutLe32(entries, at + 16, MetadataItemsOffset + itemOffset);
        PutLe32(entries, at + 20, items[i].length);
        PutLe32(entries, at + 24, items[i].flags);
        itemOffset += items[i].length;
    }
    PutLe32(data, 0, disk.blockSize);
    PutLe32(data, 4, 0);  // blocks are not kept allocated, no parent
    PutLe64(data, 8, disk.size);
    PutGuid(data, 16, disk.diskId);
    PutLe32(data, 32, disk.logicalSectorSize);
    PutLe32(data, 36, disk.physicalSectorSize);
    file.Write(MetadataOffset, table);
    file.Write(MetadataOffset + MetadataItemsOffset, values);
}

}  // namespace

void WriteDynamicVhdx(ImageFile& file, const DynamicVhdx& disk) {
    const std::uint64_t tableLength = TableLength(disk);
    // Zero entries in the allocation table mean "block not present": it needs no writing.
    file.SetLength(TableOffset + tableLength);

    std::array<std::uint8_t, 8 + sizeof(Creator) - sizeof(char16_t)> identifier{};
    Bytes out(identifier);
    PutText(out, 0, "vhdxfile");
    for (std::size_t i = 0; Creator[i]; ++i) PutLe16(out, 8 + 2 * i, Creator[i]);
    file.Write(0, identifier);

    WriteHeader(file, 0, disk);
    WriteHeader(file, 1, disk);
    WriteRegionTables(file, tableLength);
    WriteMetadata(file, disk);
}

}  // namespace platform::vhd
