// What the second reader does not verify: VHD checksums and copies, and the disk identity.
#include <gtest/gtest.h>

#include <cstring>

#include <handleapi.h>
#include <virtdisk.h>
#include <winerror.h>

#include "DiskTestSupport.h"

using vhdtest::ReadAll;
using vhdtest::TempFolder;

namespace {

// The same id twice: as a GUID value and as its bytes in an image. The first three fields are
// stored low byte first, so 0x01234567 becomes 67 45 23 01, while the last eight bytes keep their
// order.
constexpr GUID Given = {0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};
constexpr std::uint8_t GivenBytes[16] = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                                         0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

std::vector<std::uint8_t> Create(const std::filesystem::path& file, ULONGLONG size, const GUID& id) {
    // A zeroed type names neither device nor vendor, so the file's extension decides between VHD
    // and VHDX. The zeroed parameters likewise leave the block and sector sizes to the creator.
    VIRTUAL_STORAGE_TYPE type{};
    CREATE_VIRTUAL_DISK_PARAMETERS parameters{};
    parameters.Version = CREATE_VIRTUAL_DISK_VERSION_2;
    parameters.Version2.MaximumSize = size;
    parameters.Version2.UniqueId = id;
    HANDLE handle = nullptr;
    std::wstring path = file.wstring();
    EXPECT_EQ(CreateVirtualDisk(&type, path.c_str(), VIRTUAL_DISK_ACCESS_NONE, nullptr, CREATE_VIRTUAL_DISK_FLAG_NONE,
                                0, &parameters, nullptr, &handle),
              static_cast<DWORD>(ERROR_SUCCESS));
    // The handle is closed before the file is read back, so the returned bytes are those of the
    // finished image.
    CloseHandle(handle);
    return ReadAll(file);
}

// Reads a big-endian number, the order VHD uses: 00 00 02 00 gives 512. Reading past the end
// throws through at().
std::uint64_t Be(const std::vector<std::uint8_t>& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | bytes.at(at + i);
    return value;
}

// Reads a little-endian number, the order VHDX uses, by starting at the highest byte: 00 02 gives
// 512.
std::uint64_t Le(const std::vector<std::uint8_t>& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes.at(at + i);
    return value;
}

// The one's complement of the byte sum, the checksum field itself left out.
std::uint32_t VhdChecksum(const std::uint8_t* bytes, std::size_t length, std::size_t checksumAt) {
    // The field is skipped because its value depends on the sum. Bytes 1 and 2 outside it add up
    // to 3, and the result is 0xFFFFFFFC.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        if (i < checksumAt || i >= checksumAt + 4) sum += bytes[i];
    return ~sum;
}

// Unlike Be and Le this does not check the range: 16 bytes from at must lie inside the image.
bool EqualsGuid(const std::vector<std::uint8_t>& bytes, std::size_t at, const std::uint8_t (&guid)[16]) {
    return std::memcmp(bytes.data() + at, guid, 16) == 0;
}

// The page 83 item, found through the region table and the metadata table.
std::vector<std::uint8_t> VhdxDiskId(const std::vector<std::uint8_t>& image) {
    constexpr std::uint8_t metadataRegion[16] = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                                 0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};
    constexpr std::uint8_t page83[16] = {0xAB, 0x12, 0xCA, 0xBE, 0xE6, 0xB2, 0x23, 0x45,
                                         0x93, 0xEF, 0xC3, 0x09, 0xE0, 0x00, 0xC7, 0x46};
    constexpr std::size_t regionTable = 192 * 1024;
    // The entry count is at offset 8 of the region table, and the 32-byte entries follow a 16-byte
    // header, so entry 1 starts at offset 48.
    for (std::size_t i = 0; i < Le(image, regionTable + 8, 4); ++i) {
        std::size_t entry = regionTable + 16 + 32 * i;
        if (!EqualsGuid(image, entry, metadataRegion)) continue;
        // A region entry holds its id in the first 16 bytes and then the region's offset, counted
        // from the start of the file.
        std::size_t metadata = Le(image, entry + 16, 8);
        // The metadata table has its own layout: a two-byte count at offset 10, and 32-byte items
        // after a 32-byte header.
        for (std::size_t j = 0; j < Le(image, metadata + 10, 2); ++j) {
            std::size_t item = metadata + 32 + 32 * j;
            if (!EqualsGuid(image, item, page83)) continue;
            // An item's offset counts from the start of the metadata region, not of the file, so
            // the region's offset is added.
            std::size_t at = metadata + Le(image, item + 16, 4);
            return {image.begin() + static_cast<std::ptrdiff_t>(at),
                    image.begin() + static_cast<std::ptrdiff_t>(at + 16)};
        }
    }
    // An empty result means that the region or the item was not found; the callers' comparisons
    // with 16 bytes then fail.
    return {};
}

}  // namespace

TEST(ImageLayout, VhdFooterHeaderAndTableAreConsistent) {
    TempFolder folder;
    const ULONGLONG size = 10ull << 20;
    auto image = Create(folder / "disk.vhd", size, Given);
    // The copy, the header, and the footer take 512 + 1024 + 512 bytes. A shorter file ends the
    // test here, before the unchecked reads below.
    ASSERT_GE(image.size(), 2048u);
    // The footer is the last 512 bytes. Its copy opens the file, and once the two are equal the
    // fields can be read at plain offsets from 0.
    const std::uint8_t* footer = image.data() + image.size() - 512;
    EXPECT_EQ(std::memcmp(footer, image.data(), 512), 0) << "the copy at the start equals the footer";
    EXPECT_EQ(std::memcmp(footer, "conectix", 8), 0);
    EXPECT_EQ(Be(image, image.size() - 512 + 64, 4), VhdChecksum(footer, 512, 64));
    EXPECT_EQ(Be(image, 48, 8), size) << "current size";
    EXPECT_EQ(Be(image, 60, 4), 3u) << "dynamic";
    EXPECT_TRUE(EqualsGuid(image, 68, GivenBytes));
    // Geometry: never more sectors than the disk has.
    EXPECT_LE(Be(image, 56, 2) * image[58] * image[59] * 512, size);

    std::size_t header = Be(image, 16, 8);
    ASSERT_EQ(header, 512u);
    EXPECT_EQ(std::memcmp(image.data() + header, "cxsparse", 8), 0);
    EXPECT_EQ(Be(image, header + 36, 4), VhdChecksum(image.data() + header, 1024, 36));
    // The header gives the table's offset, its entry count and the block size. With blocks of 2
    // MiB, for example, this 10 MiB disk has 5 entries.
    std::size_t table = Be(image, header + 16, 8), entries = Be(image, header + 28, 4);
    EXPECT_EQ(entries, size / Be(image, header + 32, 4));
    // 0xFFFFFFFF marks a block without storage, which is right for each block of a new disk.
    for (std::size_t i = 0; i < entries; ++i) ASSERT_EQ(Be(image, table + 4 * i, 4), 0xFFFFFFFFu) << i;
    // The table is padded to whole sectors and the footer follows at once, with no data blocks
    // between. Five entries are 20 bytes, which round up to 512.
    EXPECT_EQ(image.size(), table + (entries * 4 + 511) / 512 * 512 + 512);
}

TEST(ImageLayout, DiskIdIsTheGivenOneOrNew) {
    TempFolder folder;
    EXPECT_EQ(VhdxDiskId(Create(folder / "given.vhdx", 1ull << 30, Given)),
              std::vector<std::uint8_t>(std::begin(GivenBytes), std::end(GivenBytes)));
    // An all-zero id asks the creator to make one, so two disks created alike must differ.
    auto first = VhdxDiskId(Create(folder / "first.vhdx", 1ull << 30, {}));
    auto second = VhdxDiskId(Create(folder / "second.vhdx", 1ull << 30, {}));
    // Without this check an id that was not found would be an empty vector, which also differs
    // from a found id and from sixteen zeros.
    ASSERT_EQ(first.size(), 16u);
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::vector<std::uint8_t>(16, 0));
    auto vhd1 = Create(folder / "first.vhd", 1ull << 30, {});
    auto vhd2 = Create(folder / "second.vhd", 1ull << 30, {});
    // Offset 68 is the id field in the footer copy at the start of the file.
    EXPECT_NE(std::memcmp(vhd1.data() + 68, vhd2.data() + 68, 16), 0);
}
