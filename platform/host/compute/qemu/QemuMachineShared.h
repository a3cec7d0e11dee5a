#pragma once
// What a QEMU machine's units share: its processes, its monitor, its relays and the flags of its
// life, held by the machine and by its watcher thread (which may outlive it by a moment).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <unistd.h>

#include "host/compute/MachineEngine.h"
#include "host/compute/qemu/HelperProcess.h"
#include "host/compute/qemu/QemuMachine.h"
#include "host/compute/qemu/QemuMonitor.h"
#include "host/compute/qemu/QmpClient.h"
#include "host/compute/qemu/SocketRelay.h"
#include "host/compute/qemu/StorageDaemon.h"
#include "host/console/GuestScreenRegistry.h"

namespace platform::host {

struct QemuMachine::Shared {
    std::mutex mutex;  // guards the flags below and the use of the monitor
    std::string id;
    std::filesystem::path folder;
    std::filesystem::path guestStateFile;
    std::string firmwareTemplate;
    std::shared_ptr<EngineMachineEvents> events;
    std::unique_ptr<HelperProcess> qemu;
    std::unique_ptr<QmpClient> qmp;
    std::unique_ptr<HelperProcess> tpmProcess;
    std::unique_ptr<StorageDaemon> storage;
    std::map<std::string, std::unique_ptr<SocketRelay>> relays;  // "com0", "com1", "VideoMonitor", "EnhancedModeVideo"
    int stop[2] = {-1, -1};
    std::mutex releasedMutex;        // taken on the monitor's reader thread, never with `mutex` waited for
    std::set<std::string> released;  // devices the guest let go of
    bool terminating = false;
    bool ended = false;
    bool paused = true;
    // Saved and not run since: the guest state was kept with the save, before the save file
    // took its name, so that a saved state is always newer than the guest state it goes with.
    bool savedSinceRun = false;
    // Its guest state could not be written back: the folder and the record naming it stay for
    // the next start, which keeps them.
    std::atomic<bool> guestStateUnkept = false;
    std::atomic<bool> guestPoweredOff = false;
    GuestScreenSize screen;
    std::string accelerator;
    // The machine's screen in the console's registry; the guest's own picture is told once seen.
    GuestScreenRegistration screenRegistration;
    std::string placeholder;  // QEMU's own picture before the guest has set up its display
    bool pictureShown = false;
    std::optional<std::chrono::steady_clock::time_point> started;

    // The monitor's calls; only while `qmp` is connected.
    QemuMonitor Monitor() { return QemuMonitor(*qmp); }

    // Ends what ran the machine and frees its pipes and disks for the next one.
    void Release() {
        screenRegistration.Reset();
        relays.clear();
        if (qemu && !qemu->WaitForExit(std::chrono::milliseconds(0))) qemu->Kill();
        if (qemu) qemu->WaitForExit(std::chrono::seconds(5));
        storage.reset();
        tpmProcess.reset();
    }

    ~Shared() {
        for (int descriptor : stop)
            if (descriptor >= 0) ::close(descriptor);
    }
};

}  // namespace platform::host
