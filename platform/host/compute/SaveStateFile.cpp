#include "host/compute/SaveStateFile.h"

#include <array>
#include <cstring>

#include <winerror.h>

#include "host/compute/ComputeFailure.h"
#include "host/compute/ComputeFiles.h"

namespace platform::host {

namespace {

constexpr char Magic[] = "KVTSAVE\x1A";
constexpr std::size_t HeaderSize = 32;
constexpr std::uint32_t FormatVersion = 1;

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

void Put(std::string& bytes, std::size_t offset, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t Get(const std::string& bytes, std::size_t offset, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

[[noreturn]] void Invalid(const std::filesystem::path& path, const std::string& reason) {
    throw ComputeFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "The saved state file '" + path.string() + "' " + reason);
}

}  // namespace

void WriteSaveStateFile(const std::filesystem::path& path, const SavedMachine& machine) {
    nlohmann::json payload = {
        {"Id", machine.Id},
        {"RuntimeId", machine.RuntimeId},
        {"Owner", machine.Owner},
        {"Configuration", machine.Configuration},
        {"GuestScreen", {{"Width", machine.GuestScreen.Width}, {"Height", machine.GuestScreen.Height}}},
    };
    std::string body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string content(HeaderSize, '\0');
    std::memcpy(content.data(), Magic, 8);
    Put(content, 8, FormatVersion, 4);
    Put(content, 12, HeaderSize, 4);
    Put(content, 16, body.size(), 8);
    Put(content, 24, Crc32(body), 4);
    content += body;
    ReplaceFile(path, content, "Cannot write the saved state file");
}

SavedMachine ReadSaveStateFile(const std::filesystem::path& path) {
    std::string content = ReadWholeFile(path, "Cannot open the saved state file");
    if (content.size() < 8 || content.compare(0, 8, Magic, 8) != 0) Invalid(path, "is not a saved state of this host.");
    if (content.size() < HeaderSize) Invalid(path, "is cut short.");
    if (Get(content, 8, 4) != FormatVersion) Invalid(path, "has a format version this host does not know.");
    std::uint64_t headerSize = Get(content, 12, 4), length = Get(content, 16, 8);
    if (headerSize < HeaderSize || headerSize > content.size()) Invalid(path, "is cut short.");
    if (content.size() - headerSize < length) Invalid(path, "is cut short.");
    std::string_view body(content.data() + headerSize, static_cast<std::size_t>(length));
    if (Crc32(body) != static_cast<std::uint32_t>(Get(content, 24, 4))) Invalid(path, "is damaged (checksum mismatch).");
    try {
        auto payload = nlohmann::json::parse(body);
        SavedMachine machine;
        machine.Id = payload.at("Id").get<std::string>();
        machine.RuntimeId = payload.at("RuntimeId").get<std::string>();
        machine.Owner = payload.value("Owner", "");
        machine.Configuration = payload.at("Configuration");
        const auto& screen = payload.at("GuestScreen");
        machine.GuestScreen = {screen.at("Width").get<std::uint32_t>(), screen.at("Height").get<std::uint32_t>()};
        return machine;
    } catch (const nlohmann::json::exception& error) {
        Invalid(path, std::string("is damaged: ") + error.what());
    }
}

}  // namespace platform::host
