#pragma once
// The dynamically expanding VHD image: a footer (with a copy at the start), the dynamic disk
// header, and a block allocation table with every block unallocated.
#include <cstdint>

#include <minwindef.h>

#include "vhd/ImageFile.h"

namespace platform::vhd {

// The largest dynamic VHD the disk service creates: the format's block allocation table
// addresses sectors with 32 bits, and the service stops short of that at 2040 GiB.
inline constexpr std::uint64_t VhdMaximumSize = 2040ull << 30;
inline constexpr std::uint32_t VhdDefaultBlockSize = 2u << 20;
inline constexpr std::uint32_t VhdSectorSize = 512;

struct VhdGeometry {
    std::uint16_t cylinders;
    std::uint8_t heads;
    std::uint8_t sectorsPerTrack;
};

// The cylinder/head/sector geometry the format assigns to a disk of `totalSectors`; disks
// beyond its reach get the largest geometry.
VhdGeometry VhdGeometryForSectors(std::uint64_t totalSectors) noexcept;

struct DynamicVhd {
    std::uint64_t size;  // a whole number of sectors, at most VhdMaximumSize
    std::uint32_t blockSize;
    GUID uniqueId;
    std::uint32_t timestamp;  // seconds since 2000-01-01 00:00:00 UTC
};

void WriteDynamicVhd(ImageFile& file, const DynamicVhd& disk);

}  // namespace platform::vhd
