/*
 * Creates and recognizes the header of a machine's two kinds of state file. Creation builds the
 * header in memory and hands it to CreateNewFile in one piece; checking reads the file and looks
 * at length, magic and version, but not at the header-size field or anything behind the header.
 */
#include "host/compute/GuestStateFiles.h"

#include <cstring>
#include <random>

#include <winerror.h>

#include "host/compute/ComputeFiles.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

constexpr std::size_t HeaderSize = 32;
constexpr std::uint32_t FormatVersion = 1;

const char* Magic(GuestStateFileKind kind) {
    return kind == GuestStateFileKind::GuestState ? "KVTVMGS\x1A" : "KVTVMRS\x1A";
}

const char* Describe(GuestStateFileKind kind) {
    return kind == GuestStateFileKind::GuestState ? "guest state file" : "runtime state file";
}

void PutUint32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Going through unsigned char stops a byte such as 0xFF from being sign-extended and setting the
// higher bits.
std::uint32_t GetUint32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

}  // namespace

void CreateEmptyGuestStateFile(const std::filesystem::path& path, GuestStateFileKind kind) {
    std::string header(HeaderSize, '\0');
    // Eight bytes are the whole magic: the literal's closing zero is not copied, as offset 8
    // belongs to the version.
    std::memcpy(header.data(), Magic(kind), 8);
    PutUint32(header, 8, FormatVersion);
    PutUint32(header, 12, HeaderSize);
    std::random_device random;
    for (std::size_t i = 16; i < HeaderSize; ++i) header[i] = static_cast<char>(random() & 0xFF);
    CreateNewFile(path, header, std::string("Cannot create the ") + Describe(kind));
}

void CheckGuestStateFile(const std::filesystem::path& path, GuestStateFileKind kind) {
    std::string content = ReadWholeFile(path, std::string("Cannot open the ") + Describe(kind));
    // The length test comes first, so that GetUint32 below cannot index past the end of a short
    // file.
    if (content.size() < HeaderSize || content.compare(0, 8, Magic(kind), 8) != 0)
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                             "The file '" + path.string() + "' is not a " + Describe(kind) + ".");
    if (GetUint32(content, 8) != FormatVersion)
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                             "The " + std::string(Describe(kind)) + " '" + path.string() +
                                 "' has a format version this host does not know.");
}

}  // namespace platform::host
