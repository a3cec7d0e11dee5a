#pragma once
// CRC-32C (Castagnoli), the checksum of VHDX headers, region tables and log entries.
#include <cstdint>
#include <span>

namespace platform::vhd {

std::uint32_t Crc32c(std::span<const std::uint8_t> data) noexcept;

}  // namespace platform::vhd
