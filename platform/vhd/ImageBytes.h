/*
 * Stores integers, GUIDs and text into a span one byte at a time, so the result depends neither on
 * the host's byte order nor on alignment. The caller must make sure that the offset plus the
 * stored width fits, since span indexing does not promise a check.
 */
#pragma once
// Little- and big-endian stores into on-disk structures. VHD keeps its fields big-endian,
// VHDX little-endian; both store GUIDs in the platform's mixed-endian memory layout.
#include <cstdint>
#include <span>

#include <minwindef.h>

namespace platform::vhd {

using Bytes = std::span<std::uint8_t>;

inline void PutLe(Bytes out, std::size_t offset, std::uint64_t value, int width) noexcept {
    // Lowest byte first: 0x1234 with width 2 is stored as 34 12.
    for (int i = 0; i < width; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void PutLe16(Bytes out, std::size_t offset, std::uint16_t value) noexcept { PutLe(out, offset, value, 2); }
inline void PutLe32(Bytes out, std::size_t offset, std::uint32_t value) noexcept { PutLe(out, offset, value, 4); }
inline void PutLe64(Bytes out, std::size_t offset, std::uint64_t value) noexcept { PutLe(out, offset, value, 8); }

inline void PutBe(Bytes out, std::size_t offset, std::uint64_t value, int width) noexcept {
    // The lowest byte goes last: 0x1234 with width 2 is stored as 12 34.
    for (int i = 0; i < width; ++i) out[offset + width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void PutBe16(Bytes out, std::size_t offset, std::uint16_t value) noexcept { PutBe(out, offset, value, 2); }
inline void PutBe32(Bytes out, std::size_t offset, std::uint32_t value) noexcept { PutBe(out, offset, value, 4); }
inline void PutBe64(Bytes out, std::size_t offset, std::uint64_t value) noexcept { PutBe(out, offset, value, 8); }

inline void PutGuid(Bytes out, std::size_t offset, const GUID& guid) noexcept {
    // The first three fields are little-endian even inside a big-endian VHD structure; the last
    // eight bytes keep their order.
    PutLe32(out, offset, guid.Data1);
    PutLe16(out, offset + 4, guid.Data2);
    PutLe16(out, offset + 6, guid.Data3);
    for (int i = 0; i < 8; ++i) out[offset + 8 + i] = guid.Data4[i];
}

inline void PutText(Bytes out, std::size_t offset, const char* text) noexcept {
    // Stops before the terminating zero and does not store it, so the bytes after the text keep
    // their value.
    for (std::size_t i = 0; text[i]; ++i) out[offset + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace platform::vhd
