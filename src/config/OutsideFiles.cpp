#include "config/OutsideFiles.h"

#include <memory>

#include <aclapi.h>
#include <fileapi.h>
#include <sddl.h>
#include <winbase.h>

#include "support/Files.h"
#include "support/Text.h"
#include "support/UniqueHandle.h"
#include "support/UserSid.h"

namespace {

struct LocalFreer {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

// Opens the object itself for nothing but questions: no data is read, a FIFO does not block, a
// folder opens too. `link` opens a link rather than what it names.
UniqueHandle OpenForQuestions(const std::wstring& path, bool link = false) {
    return UniqueHandle(OpenFileExtended(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | (link ? FILE_FLAG_OPEN_REPARSE_POINT : 0)));
}

bool OwnedByUser(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    std::unique_ptr<void, LocalFreer> held(descriptor);
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(owner, &text)) return false;
    std::unique_ptr<void, LocalFreer> heldText(text);
    const std::string user = GetCurrentUserSidString();
    return !user.empty() && WideToUtf8(text) == user;
}

bool IsInside(const std::wstring& path, const std::wstring& folder) {
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return folder.back() == PathSeparator || path[folder.size()] == PathSeparator;
}

std::wstring ItemPath(const std::wstring& folder, const std::string& item) {
    std::wstring path = Utf8ToWide(item);
    if (GetAbsolutePath(path) != path) path = folder + PathSeparator + path;
    return GetAbsolutePath(path);
}

// Where a file that is not there yet would be made: its folder resolved, then its name.
std::wstring ResolvedNewPath(const std::wstring& path) {
    const std::wstring folder = FolderOf(path);
    if (folder.empty()) return path;
    UniqueHandle opened = OpenForQuestions(folder);
    std::wstring resolved = opened ? FinalPath(opened.get()) : std::wstring();
    if (resolved.empty()) return path;
    std::wstring name = path.substr(folder.size());
    if (!name.empty() && name.front() == PathSeparator) name.erase(0, 1);
    return resolved.back() == PathSeparator ? resolved + name : resolved + PathSeparator + name;
}

class Finder {
public:
    // Relative items resolve against the folder itself, as they do once the start has made it
    // the current folder.
    explicit Finder(const std::wstring& configurationPath) : folder_(ResolvedConfigurationFolder(configurationPath)) {}

    // `stateFile`: missing, it is created by the start rather than skipped.
    void Check(const std::string& item, bool writable, bool stateFile) {
        if (item.empty()) return;
        OutsideFile file;
        const std::wstring named = ItemPath(folder_, item);
        file.Writable = writable;
        if (UniqueHandle opened = OpenForQuestions(named)) {
            file.Path = FinalPath(opened.get());
            if (file.Path.empty()) file.Path = named;
            file.NotOwned = !OwnedByUser(opened.get());
        } else if (OpenForQuestions(named, true)) {
            // A link to nothing yet: the file would be made wherever it points.
            if (!stateFile) return;
            file.Path = named;
            file.ToBeCreated = true;
            found_.push_back(std::move(file));
            return;
        } else {
            if (!stateFile) return;
            file.Path = ResolvedNewPath(named);
            file.ToBeCreated = true;
        }
        if (file.Path != named) file.NamedPath = named;
        if (IsInside(file.Path, folder_) && !file.NotOwned) return;
        if (IsInside(file.Path, folder_)) file.NamedPath.clear();
        found_.push_back(std::move(file));
    }

    std::vector<OutsideFile> Take() { return std::move(found_); }

private:
    std::wstring folder_;
    std::vector<OutsideFile> found_;
};

}  // namespace

std::wstring ResolvedConfigurationFolder(const std::wstring& configurationPath) {
    const std::wstring folder = FolderOf(GetAbsolutePath(configurationPath));
    UniqueHandle opened = OpenForQuestions(folder);
    std::wstring resolved = opened ? FinalPath(opened.get()) : std::wstring();
    return resolved.empty() ? folder : resolved;
}

std::wstring ConfigurationRecordKey(const std::wstring& configurationPath) {
    const std::wstring full = GetAbsolutePath(configurationPath);
    UniqueHandle opened = OpenForQuestions(full);
    std::wstring resolved = opened ? FinalPath(opened.get()) : std::wstring();
    return resolved.empty() ? full : resolved;
}

std::wstring ResolvedItemPath(const std::wstring& configurationPath, const std::string& item) {
    if (item.empty()) return {};
    const std::wstring named = ItemPath(ResolvedConfigurationFolder(configurationPath), item);
    if (UniqueHandle opened = OpenForQuestions(named)) {
        std::wstring resolved = FinalPath(opened.get());
        return resolved.empty() ? named : resolved;
    }
    return ResolvedNewPath(named);
}

std::vector<OutsideFile> FindOutsideFiles(const std::wstring& configurationPath, const VmConfig& configuration) {
    Finder finder(configurationPath);
    for (const auto& entry : configuration.ScsiDevices)
        finder.Check(entry.Path, entry.Type != ScsiDeviceKind::VirtualImage, false);
    finder.Check(configuration.GuestStateFile, true, true);
    finder.Check(configuration.RuntimeStateFile, true, true);
    finder.Check(configuration.SaveStateFile, true, false);
    return finder.Take();
}
