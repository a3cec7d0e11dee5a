// The host's reader of saved state files: the header, its lengths and checksum, the payload.
// Each input is read as it is, and once more with the checksums made right for what its header
// declares (the payload's and the header's own), so that the payload behind it is reached too;
// what the reader takes is then checked for the user's keyed checksum.
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzInput.h"
#include "host/compute/SaveStateFile.h"
#include "kernel/ServiceFailure.h"

namespace {

std::uint32_t Crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> values{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            values[i] = c;
        }
        return values;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::uint64_t Get(std::string_view bytes, std::size_t offset, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
    return value;
}

// The checksum the header's lengths select, written into its place; as it was when they
// select nothing that is there.
std::string WithChecksumMadeRight(std::string file) {
    if (file.size() < 32) return file;
    std::uint64_t header = Get(file, 12, 4), length = Get(file, 16, 8);
    if (header > file.size() || length > file.size() - header) return file;
    std::uint32_t crc = Crc32(std::string_view(file).substr(header, length));
    for (int i = 0; i < 4; ++i) file[24 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    // The header's own checksum sits in its last four bytes (28 in format 1, 44 in format 2).
    std::size_t seal = Get(file, 8, 4) == 2 ? 44 : 28;
    if (file.size() >= seal + 4) {
        std::uint32_t sealed = Crc32(std::string_view(file).substr(0, seal));
        for (int i = 0; i < 4; ++i) file[seal + i] = static_cast<char>((sealed >> (8 * i)) & 0xFF);
    }
    return file;
}

void Read(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    try {
        auto machine = platform::host::ReadSaveStateFile(path);
        // What passes the reader is then checked against the user's key, as a restore does.
        platform::host::CheckSaveStateOrigin(path, machine);
    } catch (const platform::ServiceFailure&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/kivotos-fuzz-save-state-" + std::to_string(::getpid());
    // The key the check uses is made once, in a data folder of this run's own.
    static const bool keyed = ::setenv("XDG_DATA_HOME", (path + ".data").c_str(), 1) == 0;
    (void)keyed;
    std::string content(InputText(data, size));
    Read(path, content);
    Read(path, WithChecksumMadeRight(content));
    return 0;
}
