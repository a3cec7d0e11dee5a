/*
 * Computes a CRC-32C with tables built at compile time. Groups of eight bytes pass through all
 * eight tables at once, and the up to seven bytes left over go singly through the first.
 */
#include "vhd/Crc32c.h"

#include <array>

namespace platform::vhd {

namespace {

// Reflected polynomial 0x1EDC6F41, eight tables so that the loop consumes eight bytes a
// step: the checksummed structures are 64 KiB each.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeTables() {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        // The constant is the polynomial with its bits reversed. The subtraction gives all ones
        // when the low bit is set and zero otherwise, which replaces a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
        tables[0][i] = crc;
    }
    // Each table advances the one before it by a zero byte, so `t` must rise.
    for (std::uint32_t i = 0; i < 256; ++i)
        for (std::size_t t = 1; t < 8; ++t) tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
    return tables;
}

constexpr auto tables = MakeTables();

}  // namespace

std::uint32_t Crc32c(std::span<const std::uint8_t> data) noexcept {
    std::uint32_t crc = 0xFFFFFFFFu;
    std::size_t i = 0;
    for (; i + 8 <= data.size(); i += 8) {
        std::uint32_t low = crc ^ (std::uint32_t{data[i]} | std::uint32_t{data[i + 1]} << 8 |
                                   std::uint32_t{data[i + 2]} << 16 | std::uint32_t{data[i + 3]} << 24);
        crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][data[i + 4]] ^ tables[2][data[i + 5]] ^ tables[1][data[i + 6]] ^
              tables[0][data[i + 7]];
    }
    for (; i < data.size(); ++i) crc = (crc >> 8) ^ tables[0][(crc ^ data[i]) & 0xFF];
    // Empty input gives 0.
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace platform::vhd
