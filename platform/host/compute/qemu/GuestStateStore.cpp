/*
 * Keeps named sections of bytes behind the 32-byte header of a guest state file. Reading checks a
 * CRC over what follows the header, then walks the sections; writing keeps the file's present
 * header, lays the given sections out anew and replaces the whole file, so a caller that changes
 * one section must pass the others too.
 */
#include "host/compute/qemu/GuestStateStore.h"

#include <zlib.h>

#include <winerror.h>

#include "host/compute/ComputeFiles.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

constexpr std::size_t HeaderSize = 32;

void Put(std::string& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t Get(const std::string& bytes, std::size_t offset, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

std::uint32_t Crc(const std::string& bytes, std::size_t from, std::size_t to) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), static_cast<uInt>(to - from)));
}

}  // namespace

GuestStateSections ReadGuestStateSections(const std::filesystem::path& path) {
    std::string content = ReadWholeFile(path, "Cannot open the guest state file");
    GuestStateSections sections;
    // A file that ends with its header has no sections yet; the header's content is not checked
    // here.
    if (content.size() <= HeaderSize) return sections;
    auto damaged = [&]() -> ServiceFailure {
        return ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                              "The guest state file '" + path.string() + "' is damaged.");
    };
    if (content.size() < HeaderSize + 4) throw damaged();
    std::size_t end = content.size() - 4;
    if (Crc(content, HeaderSize, end) != static_cast<std::uint32_t>(Get(content, end, 4))) throw damaged();
    for (std::size_t at = HeaderSize; at < end;) {
        if (end - at < 4) throw damaged();
        auto nameLength = Get(content, at, 4);
        at += 4;
        // nameLength came from four bytes, so adding 8 in 64 bits cannot overflow. dataLength
        // below can be any 64-bit value and is therefore compared without a sum.
        if (end - at < nameLength + 8) throw damaged();
        std::string name = content.substr(at, nameLength);
        at += nameLength;
        auto dataLength = Get(content, at, 8);
        at += 8;
        if (end - at < dataLength) throw damaged();
        sections[name] = content.substr(at, dataLength);
        at += dataLength;
    }
    return sections;
}

void WriteGuestStateSections(const std::filesystem::path& path, const GuestStateSections& sections) {
    std::string content = ReadWholeFile(path, "Cannot open the guest state file").substr(0, HeaderSize);
    for (const auto& [name, data] : sections) {
        // A section "ab" with 3 data bytes takes 4 + 2 + 8 + 3 = 17 bytes; alone it makes a file
        // of 32 + 17 + 4 = 53.
        Put(content, name.size(), 4);
        content += name;
        Put(content, data.size(), 8);
        content += data;
    }
    Put(content, Crc(content, HeaderSize, content.size()), 4);
    ReplaceFile(path, content, "Cannot write the guest state file");
}

}  // namespace platform::host
