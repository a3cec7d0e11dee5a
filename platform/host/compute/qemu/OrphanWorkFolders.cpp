// The sweep of work folders that runs ended outside the normal path left and no record names.
#include "host/compute/qemu/OrphanWorkFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/compute/ComputeFiles.h"
#include "host/compute/ComputeHostEvents.h"
#include "host/compute/qemu/RuntimeStateRecord.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

namespace {

constexpr const char* OriginFileName = "run.json";
constexpr std::time_t YoungFolderSeconds = 30;

bool IsLater(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A plain file of this user's in the folder, or none: a link or a pipe is never followed.
std::optional<struct stat> OwnPlainFile(int folder, const char* name) {
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid())
        return std::nullopt;
    return status;
}

// What one unheld folder says of itself, read while its lock is taken.
struct FolderFacts {
    std::optional<nlohmann::json> origin;
    std::optional<timespec> newestGuestState;  // of vars.fd and swtpm's own files
};

void NoteNewer(std::optional<timespec>& newest, const struct stat& status) {
    if (!newest || IsLater(status.st_mtim, *newest)) newest = status.st_mtim;
}

FolderFacts ReadFacts(int folder) {
    FolderFacts facts;
    if (auto vars = OwnPlainFile(folder, "vars.fd")) NoteNewer(facts.newestGuestState, *vars);
    UniqueFd tpm(::openat(folder, "tpm", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int listing = tpm.get() >= 0 ? ::dup(tpm.get()) : -1;
    if (DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        while (dirent* entry = ::readdir(entries))
            if (std::string(entry->d_name).rfind("tpm2-", 0) == 0)
                if (auto file = OwnPlainFile(tpm.get(), entry->d_name)) NoteNewer(facts.newestGuestState, *file);
        ::closedir(entries);
    } else if (listing >= 0) {
        ::close(listing);
    }
    if (OwnPlainFile(folder, OriginFileName)) {
        UniqueFd file(::openat(folder, OriginFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        std::string content;
        char buffer[4096];
        for (ssize_t count; file.get() >= 0 && (count = ::read(file.get(), buffer, sizeof buffer)) > 0;)
            content.append(buffer, static_cast<std::size_t>(count));
        auto parsed = nlohmann::json::parse(content, nullptr, false);
        if (parsed.is_object()) facts.origin = parsed;
    }
    return facts;
}

std::filesystem::path PathIn(const nlohmann::json& origin, const char* key) {
    auto value = origin.find(key);
    return value != origin.end() && value->is_string() ? std::filesystem::path(value->get<std::string>())
                                                       : std::filesystem::path();
}

// Whether the runtime record the folder's run wrote still names it: then the next start of
// that machine recovers it, with its own configuration at hand.
bool NamedByItsRecord(const std::filesystem::path& folder, const std::filesystem::path& runtimeStateFile) {
    if (runtimeStateFile.empty()) return false;
    nlohmann::json record;
    try {
        record = ReadRuntimeRecord(runtimeStateFile);
    } catch (const std::exception&) {
        return false;  // gone or unreadable: nothing will name the folder again
    }
    return record.is_object() && record.contains("Folder") && record["Folder"].is_string() &&
           record["Folder"].get<std::string>() == folder.string();
}

void Keep(const std::filesystem::path& folder, const std::string& why) {
    TraceComputeHost("work folders: '" + folder.string() + "' is kept: " + why);
}

void SweepOne(const std::filesystem::path& workFolders, const std::string& name) {
    auto folder = workFolders / name;
    FolderFacts facts;
    {
        UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (held.get() < 0 || ::fstat(held.get(), &status) != 0 || status.st_uid != ::geteuid()) return;
        // A living run holds its folder's lock for as long as it runs, but takes it only just
        // after making the folder: a folder made a moment ago may be one about to be held.
        if (::time(nullptr) - status.st_mtim.tv_sec < YoungFolderSeconds) return;
        if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return;
        facts = ReadFacts(held.get());
    }
    if (facts.origin && NamedByItsRecord(folder, PathIn(*facts.origin, "RuntimeStateFile"))) {
        TraceComputeHost("work folders: '" + folder.string() +
                         "' is left to the next start of the machine whose runtime state names it");
        return;
    }
    nlohmann::json asRecord = {{"Folder", folder.string()}};
    if (!facts.newestGuestState) {
        ClearLeftoversOf(asRecord, workFolders);
        return;
    }
    if (!facts.origin) {
        Keep(folder, "it holds firmware or TPM state of a run that did not say which guest state file it came from");
        return;
    }
    auto guestStateFile = PathIn(*facts.origin, "GuestStateFile");
    if (!guestStateFile.empty()) {
        struct stat status {};
        if (::lstat(guestStateFile.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            Keep(folder, "its guest state file '" + guestStateFile.string() + "' is not there");
            return;
        }
        // Older than the file: a later run has already kept newer state there.
        if (IsLater(*facts.newestGuestState, status.st_mtim)) {
            auto left = LeftGuestStateOf(asRecord, workFolders);
            if (left.empty()) {
                Keep(folder, "its firmware and TPM state cannot be read");
                return;
            }
            auto sections = ReadGuestStateSections(guestStateFile);
            auto kept = WithLeftGuestState(sections, left, PathIn(*facts.origin, "FirmwareTemplate").string());
            if (kept != sections) {
                WriteGuestStateSections(guestStateFile, kept);
                TraceComputeHost("work folders: the firmware variables and TPM state an ended run left in '" +
                                 folder.string() + "' are kept in '" + guestStateFile.string() + "'");
            }
        }
    }
    ClearLeftoversOf(asRecord, workFolders);
}

}  // namespace

void RecordWorkFolderOrigin(const std::filesystem::path& folder, const WorkFolderOrigin& origin) {
    nlohmann::json record = {{"GuestStateFile", origin.GuestStateFile.string()},
                             {"FirmwareTemplate", origin.FirmwareTemplate},
                             {"RuntimeStateFile", origin.RuntimeStateFile.string()}};
    // The folder itself is gone after a crash of the computer; no flush is owed to it.
    ReplaceFile(folder / OriginFileName, record.dump(), "Cannot write the machine's folder", false);
}

GuestStateSections WithLeftGuestState(GuestStateSections sections, const GuestStateSections& left,
                                      const std::string& firmwareTemplate) {
    if (!left.count("uefi-vars")) return sections;
    sections["uefi-vars"] = left.at("uefi-vars");
    if (!sections.count("uefi-template")) sections["uefi-template"] = firmwareTemplate;
    if (left.size() > 1) {
        std::erase_if(sections, [](const auto& section) { return section.first.rfind("tpm/", 0) == 0; });
        for (const auto& [section, data] : left)
            if (section.rfind("tpm/", 0) == 0) sections[section] = data;
    }
    return sections;
}

void ClearOrphanWorkFolders(const std::filesystem::path& workFolders) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(workFolders, error))
        if (IsRuntimeIdName(entry.path().filename().string())) names.push_back(entry.path().filename().string());
    if (error) TraceComputeHost("work folders: '" + workFolders.string() + "' cannot be listed: " + error.message());
    for (const auto& name : names) {
        try {
            SweepOne(workFolders, name);
        } catch (const std::exception& failure) {
            Keep(workFolders / name, failure.what());
        }
    }
}

}  // namespace platform::host
