#pragma once
// Work folders of runs that ended outside the normal path and that no runtime record names:
// what each folder says of its run ("run.json"), and the sweep that packs their newer guest
// state back and clears them once nothing holds them.
#include <filesystem>
#include <string>

#include "host/compute/qemu/GuestStateStore.h"

namespace platform::host {

// Where a run's firmware and TPM state go back to, and which runtime record names its folder.
struct WorkFolderOrigin {
    std::filesystem::path GuestStateFile;    // empty: the machine keeps no guest state
    std::string FirmwareTemplate;            // the variable store the firmware started from
    std::filesystem::path RuntimeStateFile;  // empty: no record names the folder
};

// Written into the folder as the run starts, before the guest can change anything.
void RecordWorkFolderOrigin(const std::filesystem::path& folder, const WorkFolderOrigin& origin);

// What a guest state file holds with the firmware variables and TPM state an ended run left
// (LeftGuestStateOf) in place of its own; unchanged when the run left no variables.
GuestStateSections WithLeftGuestState(GuestStateSections sections, const GuestStateSections& left,
                                      const std::string& firmwareTemplate);

// Clears the folders in `workFolders` that no run holds and no runtime record names (one made
// in the last half minute may belong to a run about to take its lock, and waits). A folder
// whose firmware or TPM state is newer than its guest state file is packed back into that file
// first; one whose guest state file is unknown, gone or unreadable is kept. Whatever it keeps,
// it says so in the trace; it never fails.
void ClearOrphanWorkFolders(const std::filesystem::path& workFolders);

}  // namespace platform::host
