#pragma once
// The dynamically expanding VHDX image: file type identifier, two headers, two region
// tables, an empty log, the metadata region and a block allocation table with every block
// absent.
#include <cstdint>

#include <minwindef.h>

#include "vhd/ImageFile.h"

namespace platform::vhd {

inline constexpr std::uint64_t VhdxMaximumSize = 64ull << 40;
inline constexpr std::uint32_t VhdxDefaultBlockSize = 32u << 20;
inline constexpr std::uint32_t VhdxMinimumBlockSize = 1u << 20;
inline constexpr std::uint32_t VhdxMaximumBlockSize = 256u << 20;
inline constexpr std::uint32_t VhdxDefaultLogicalSectorSize = 512;
inline constexpr std::uint32_t VhdxDefaultPhysicalSectorSize = 4096;

struct DynamicVhdx {
    std::uint64_t size;                // a whole number of logical sectors, at most VhdxMaximumSize
    std::uint32_t blockSize;           // a power of two from 1 MiB to 256 MiB
    std::uint32_t logicalSectorSize;   // 512 or 4096
    std::uint32_t physicalSectorSize;  // 512 or 4096
    GUID diskId;                       // the SCSI page 83 identity the guest sees
    GUID fileWriteId;
    GUID dataWriteId;
};

void WriteDynamicVhdx(ImageFile& file, const DynamicVhdx& disk);

}  // namespace platform::vhd
