#include "config/AnsweredConfigurations.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr int RecordVersion = 1;

// A full path of either system ("/x", "C:\x", "\\server\x") without "." or ".." parts, as the
// program writes them.
bool IsFullPath(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    bool windows = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    if (path[0] != '/' && path[0] != '\\' && !windows) return false;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find_first_of("/\\", start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (part == "." || part == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

std::string RequireString(const nlohmann::json& value, const char* key) {
    auto member = value.find(key);
    if (member == value.end() || !member->is_string())
        throw std::invalid_argument(std::string("the record has no text \"") + key + "\"");
    return member->get<std::string>();
}

std::string RequirePath(const nlohmann::json& value, const char* key) {
    std::string path = RequireString(value, key);
    if (!IsFullPath(path)) throw std::invalid_argument(std::string("the record's \"") + key + "\" is not a full path");
    return path;
}

}  // namespace

AnsweredConfiguration* AnsweredConfigurations::Find(std::string_view path) {
    auto found = std::find_if(Configurations.begin(), Configurations.end(),
                              [&](const AnsweredConfiguration& entry) { return entry.Path == path; });
    return found == Configurations.end() ? nullptr : &*found;
}

AnsweredConfiguration& AnsweredConfigurations::Entry(std::string_view path) {
    if (auto* found = Find(path)) return *found;
    Configurations.push_back({std::string(path), {}, {}});
    return Configurations.back();
}

const std::string* AnsweredConfigurations::GuestStateOwnerOf(std::string_view path) const {
    for (const auto& owner : GuestStateFiles)
        if (owner.Path == path) return &owner.Configuration;
    return nullptr;
}

bool IsAnswered(const AnsweredConfiguration& configuration, std::string_view file, bool writable) {
    return std::any_of(configuration.Files.begin(), configuration.Files.end(), [&](const AnsweredFile& answered) {
        return answered.Path == file && (answered.Writable || !writable);
    });
}

void AddAnswered(AnsweredConfiguration& configuration, std::string_view file, bool writable) {
    for (auto& answered : configuration.Files)
        if (answered.Path == file) {
            answered.Writable = answered.Writable || writable;
            return;
        }
    configuration.Files.push_back({std::string(file), writable});
}

AnsweredConfigurations ParseAnsweredConfigurations(std::string_view text) {
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw std::invalid_argument(std::string("the record is not JSON: ") + error.what());
    }
    auto version = root.is_object() ? root.find("Version") : root.end();
    if (!root.is_object() || version == root.end() || !version->is_number_integer() || *version != RecordVersion)
        throw std::invalid_argument("the record is not of a version this program reads");
    auto configurations = root.find("Configurations");
    if (configurations == root.end() || !configurations->is_array())
        throw std::invalid_argument("the record has no \"Configurations\"");

    AnsweredConfigurations record;
    for (const auto& entry : *configurations) {
        if (!entry.is_object()) throw std::invalid_argument("a configuration of the record is not an object");
        AnsweredConfiguration configuration{RequirePath(entry, "Path"), RequireString(entry, "ContentHash"), {}};
        if (record.Find(configuration.Path)) throw std::invalid_argument("the record names a configuration twice");
        auto files = entry.find("Files");
        if (files == entry.end() || !files->is_array()) throw std::invalid_argument("the record has no \"Files\"");
        for (const auto& file : *files) {
            auto writable = file.is_object() ? file.find("Writable") : file.end();
            if (!file.is_object() || writable == file.end() || !writable->is_boolean())
                throw std::invalid_argument("a file of the record has no \"Writable\"");
            configuration.Files.push_back({RequirePath(file, "Path"), writable->get<bool>()});
        }
        record.Configurations.push_back(std::move(configuration));
    }
    // Added after the first records were written: a record without it names no owners.
    if (auto owners = root.find("GuestStateFiles"); owners != root.end()) {
        if (!owners->is_array()) throw std::invalid_argument("the record's \"GuestStateFiles\" is not a list");
        for (const auto& owner : *owners) {
            if (!owner.is_object()) throw std::invalid_argument("a guest state file of the record is not an object");
            GuestStateOwner entry{RequirePath(owner, "Path"), RequirePath(owner, "Configuration")};
            if (record.GuestStateOwnerOf(entry.Path))
                throw std::invalid_argument("the record names a guest state file twice");
            record.GuestStateFiles.push_back(std::move(entry));
        }
    }
    return record;
}

std::string SerializeAnsweredConfigurations(const AnsweredConfigurations& record) {
    nlohmann::json configurations = nlohmann::json::array();
    for (const auto& configuration : record.Configurations) {
        nlohmann::json files = nlohmann::json::array();
        for (const auto& file : configuration.Files)
            files.push_back({{"Path", file.Path}, {"Writable", file.Writable}});
        configurations.push_back(
            {{"Path", configuration.Path}, {"ContentHash", configuration.ContentHash}, {"Files", files}});
    }
    nlohmann::json owners = nlohmann::json::array();
    for (const auto& owner : record.GuestStateFiles)
        owners.push_back({{"Path", owner.Path}, {"Configuration", owner.Configuration}});
    return nlohmann::json{{"Version", RecordVersion}, {"Configurations", configurations}, {"GuestStateFiles", owners}}
        .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
