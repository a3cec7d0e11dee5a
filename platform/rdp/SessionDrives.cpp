// The session's shared drives: which ones, and following the mount table while it lasts.
#include "rdp/SessionDrives.h"

#include <cstdio>
#include <set>
#include <system_error>

#include "kernel/UtfText.h"
#include "rdp/RdpControl.h"

namespace platform::rdp {

std::vector<SharedDrive> SharedDrivesOf(const ControlCore& core) {
    bool named = core.Settings.Bool(L"RedirectDrives");
    std::vector<SharedDrive> shared;
    for (const auto& drive : core.Drives) {
        if (drive->Path.empty() || !((named && drive->Redirected) || drive->SharedDynamically)) continue;
        shared.push_back({drive->Letter, WideToUtf8(drive->Name), drive->Path});
    }
    return shared;
}

void RdpControl::WatchDrives(std::uint64_t generation) {
    driveWatch_.reset();
    const auto& settings = core_->Settings;
    if (!settings.Bool(L"RedirectDrives") && !settings.Bool(L"RedirectDynamicDrives")) return;
    std::shared_ptr<ControlMailbox> mailbox = mailbox_;
    try {
        driveWatch_ = std::make_unique<MountTableWatch>([mailbox, generation] {
            mailbox->Post([generation](RdpControl& control) { control.DrivesChanged(generation); });
        });
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "kivotos: volumes mounted during the session are not followed: %s\n", error.what());
    }
}

void RdpControl::DrivesChanged(std::uint64_t generation) {
    if (!Current(generation) || !Connected()) return;
    std::set<wchar_t> before;
    for (const auto& drive : core_->Drives) before.insert(drive->Letter);
    core_->RescanDrives();
    // A volume mounted while the session lasts joins it only when dynamic drives are wanted; one
    // that went away is gone from the collection, and from the guest's view with it.
    if (core_->Settings.Bool(L"RedirectDynamicDrives"))
        for (const auto& drive : core_->Drives)
            if (drive->Removable && !before.count(drive->Letter)) drive->SharedDynamically = true;
    PublishScreen();
}

}  // namespace platform::rdp
