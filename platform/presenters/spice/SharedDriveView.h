#pragma once
// The one folder an enhanced session shares with the guest (spice-gtk's "shared-dir"): a private
// folder of this session holding one symbolic link a shared drive, named as the person reads
// the drive ("Home (C:)"), and nothing else. The guest's WebDAV server follows the links, so the
// guest sees exactly the shared drives. The folder goes with the view.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/UniqueFd.h"

namespace platform::presenters::spice {

struct SharedDriveEntry {
    std::string Name;  // as the guest lists it
    std::string Path;  // the drive's folder on this computer
};

// The name an entry is listed under: a slash (which would name a path) becomes '_'; a name
// that is empty, "." or ".." has none (empty).
std::string SharedDriveEntryName(std::string_view name);

// $XDG_RUNTIME_DIR/kivotos-drives when that folder is this user's alone, else
// /tmp/kivotos-drives-<uid>.
std::filesystem::path SharedDriveViewParent();

class SharedDriveView {
public:
    // A fresh folder in `parent`, which is made (0700) when missing and must be this user's own
    // folder that grants nobody else anything, not a link; the folders that ended processes left
    // there go. Throws std::system_error.
    explicit SharedDriveView(const std::filesystem::path& parent = SharedDriveViewParent());
    ~SharedDriveView();
    SharedDriveView(const SharedDriveView&) = delete;
    SharedDriveView& operator=(const SharedDriveView&) = delete;

    const std::filesystem::path& Folder() const noexcept { return folder_; }
    // The folder holds exactly these drives from now on. A drive whose name has no entry name
    // or whose path is not an existing folder named without links or "..", is left out: what it
    // would show is not the drive. Returns the names shown.
    std::vector<std::string> Show(const std::vector<SharedDriveEntry>& drives);

private:
    void RemoveEntry(const std::string& name) noexcept;
    std::filesystem::path folder_;
    UniqueFd held_;  // the folder, as created: every change goes through it
};

}  // namespace platform::presenters::spice
