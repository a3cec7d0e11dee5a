#include "host/compute/qemu/RuntimeStateRecord.h"

#include <signal.h>

#include <cerrno>

#include "host/compute/ComputeFiles.h"

namespace platform::host {

namespace {

constexpr std::size_t HeaderSize = 32;

}  // namespace

nlohmann::json ReadRuntimeRecord(const std::filesystem::path& path) {
    std::string content = ReadWholeFile(path, "Cannot open the runtime state file");
    if (content.size() <= HeaderSize) return nullptr;
    return nlohmann::json::parse(content.substr(HeaderSize), nullptr, false);
}

void WriteRuntimeRecord(const std::filesystem::path& path, const nlohmann::json& record) {
    std::string content = ReadWholeFile(path, "Cannot open the runtime state file").substr(0, HeaderSize);
    if (!record.is_null()) content += record.dump();
    // Only what runs now: after a crash the next start clears what the record names either way.
    ReplaceFile(path, content, "Cannot write the runtime state file", false);
}

void ClearLeftoversOf(const nlohmann::json& record, const std::filesystem::path& workFolders) {
    if (!record.is_object() || !record.contains("Folder") || !record["Folder"].is_string()) return;
    std::filesystem::path folder = record["Folder"].get<std::string>();
    // Only a folder of ours, and only once what used it has gone.
    if (folder.parent_path() != workFolders || folder.filename().empty()) return;
    if (record.contains("Pid") && record["Pid"].is_number_integer()) {
        int pid = record["Pid"].get<int>();
        if (pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH)) return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace platform::host
