// Launching, watching and stopping a machine's QEMU and its helpers.
#include "host/compute/qemu/QemuProcess.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <sstream>

#include <winerror.h>

#include "host/compute/ComputeFiles.h"
#include "host/compute/ComputeHostEvents.h"
#include "host/compute/qemu/QemuFaults.h"
#include "host/compute/qemu/QemuHost.h"
#include "host/compute/qemu/QemuRunGuestState.h"
#include "kernel/ServiceFailure.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

namespace {

// On the monitor's reader thread: what the engine keeps of QEMU's events.
void Heard(QemuMachine::Shared& shared, const std::string& event, const nlohmann::json& data) {
    if (event == "SHUTDOWN" && data.value("guest", false)) shared.guestPoweredOff = true;
    if (event == "DEVICE_DELETED" && data.contains("device")) {
        std::lock_guard lock(shared.releasedMutex);
        shared.released.insert(data["device"].get<std::string>());
    }
}

// A guest that has not set up its display within this time of its start has its screen shown as
// it is: the wait for its picture is told from QEMU's placeholder, and a guest that never draws
// one (or draws that very image) must not stay covered.
constexpr auto GuestPicturePatience = std::chrono::seconds(30);

// The guest picks its own resolution; the console follows it. The screen waits for the guest's
// own picture until it is no longer QEMU's placeholder.
void LookAtTheScreen(QemuMachine::Shared& shared) {
    std::unique_lock lock(shared.mutex);
    if (shared.paused || shared.terminating) return;
    auto picture = DumpScreen(shared, !shared.pictureShown);
    if (!shared.pictureShown && shared.started &&
        ((picture && *picture != shared.placeholder) ||
         std::chrono::steady_clock::now() - *shared.started >= GuestPicturePatience)) {
        shared.pictureShown = true;
        if (!picture || *picture == shared.placeholder)
            TraceComputeHost("compute system '" + shared.id +
                             "': the guest has shown no picture of its own yet; its screen is shown as it is");
        shared.screenRegistration.GuestPictureShown();
    }
    std::istringstream image(picture.value_or(""));
    std::string magic;
    GuestScreenSize size{};
    if (!(image >> magic >> size.Width >> size.Height) || magic != "P6" || !size.Width || !size.Height ||
        size == shared.screen)
        return;
    shared.screen = size;
    lock.unlock();
    shared.events->GuestScreenChanged(size);
}

}  // namespace

void StartTpm(QemuMachine::Shared& shared) {
    auto swtpm = RequireProgram("swtpm", "swtpm");
    auto control = shared.folder / "tpm.sock";
    shared.tpmProcess =
        std::make_unique<HelperProcess>("swtpm", swtpm,
                                        std::vector<std::string>{"socket", "--tpm2", "--tpmstate",
                                                                 "dir=" + (shared.folder / "tpm").string() +
                                                                     ",mode=0600",
                                                                 "--ctrl", "type=unixio,path=" + control.string(),
                                                                 "--terminate"},
                                        (shared.folder / "swtpm.log").string());
    for (int attempt = 0; !std::filesystem::exists(control); ++attempt)
        if (shared.tpmProcess->WaitForExit(std::chrono::milliseconds(2)) || attempt > 2500)
            throw ServiceFailure(HCS_E_TERMINATED_DURING_START, "swtpm did not start: " + shared.tpmProcess->LogTail());
}

void StartQemu(const std::shared_ptr<QemuMachine::Shared>& shared, const std::string& program,
               const std::vector<std::string>& args) {
    shared->qemu = std::make_unique<HelperProcess>("qemu", program, args, (shared->folder / "qemu.log").string());
    std::weak_ptr<QemuMachine::Shared> weak = shared;
    shared->qmp = std::make_unique<QmpClient>((shared->folder / "qmp.sock").string(), *shared->qemu,
                                              std::chrono::seconds(30), "qmp",
                                              [weak](const std::string& event, const nlohmann::json& data) {
                                                  if (auto alive = weak.lock()) Heard(*alive, event, data);
                                              });
}

std::optional<std::string> DumpScreen(QemuMachine::Shared& shared, bool whole) {
    auto file = shared.folder / "screen.ppm";
    try {
        shared.Monitor().ScreenDump(file);
    } catch (const ServiceFailure&) {
        return std::nullopt;  // a display without a mode yet; the next look tells
    }
    try {
        if (whole) return ReadWholeFile(file, "Cannot read the screen");
        UniqueFd image = OpenFileToRead(file, "Cannot read the screen");
        std::string header(64, '\0');  // "P6 <width> <height> 255" and more
        ssize_t count = ::read(image.get(), header.data(), header.size());
        header.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return header;
    } catch (const ServiceFailure&) {
        return std::nullopt;  // the next look tells
    }
}

void WatchMachine(std::shared_ptr<QemuMachine::Shared> shared) {
    HelperProcess* died = nullptr;
    for (;;) {
        std::vector<HelperProcess*> helpers{shared->qemu.get()};
        // Until the guest has set up its display, its screen says so: look more often.
        bool starting;
        {
            std::lock_guard lock(shared->mutex);
            starting = !shared->pictureShown;
            // A disk added while it runs may start the storage daemon: asked again each round.
            if (shared->tpmProcess) helpers.push_back(shared->tpmProcess.get());
            if (shared->storage) helpers.push_back(&shared->storage->Process());
        }
        std::vector<pollfd> entries{{shared->stop[0], POLLIN, 0}};
        for (auto* helper : helpers) entries.push_back({helper->ExitDescriptor(), POLLIN, 0});
        int ready = ::poll(entries.data(), entries.size(), starting ? 100 : 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (entries[0].revents) return;
        if (ready == 0) {
            LookAtTheScreen(*shared);
            continue;
        }
        // QEMU first: the TPM emulator ends after it when the guest powers off.
        for (std::size_t i = 1; i < entries.size() && !died; ++i)
            if (entries[i].revents) died = helpers[i - 1];
        if (died) break;
    }
    {
        std::lock_guard lock(shared->mutex);
        if (shared->terminating) return;
        shared->ended = true;
    }
    std::string cause;
    // A guest that powers off ends QEMU, and QEMU's going (its own death too) ends the TPM
    // emulator, which then ends cleanly of itself and may be seen first: that is the guest's or
    // QEMU's end, not the helper's death.
    bool tpmLeftAfterQemu = died == shared->tpmProcess.get() && died->ExitedCleanly();
    if (died != shared->qemu.get() && shared->qemu->WaitForExit(std::chrono::seconds(1)) &&
        (shared->guestPoweredOff || tpmLeftAfterQemu))
        died = shared->qemu.get();
    if (died != shared->qemu.get()) {
        cause = HelperDescription(died->Name()) + " " + died->ExitDescription() + ", so the machine was ended." +
                LogTailText(died->LogTail());
        // What the guest wrote to its firmware variables is read once QEMU has let go of them.
        shared->qemu->Kill();
        shared->qemu->WaitForExit(std::chrono::seconds(5));
    }
    bool graceful = cause.empty() && shared->guestPoweredOff;
    if (cause.empty())
        cause = HelperDescription("qemu") + " " + shared->qemu->ExitDescription() + "." +
                LogTailText(shared->qemu->LogTail());
    try {
        KeepGuestStateOf(*shared, true);
    } catch (const std::exception& error) {
        shared->guestStateUnkept = true;
        TraceComputeHost("compute system '" + shared->id + "': its guest state is kept as before: " + error.what());
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->Release();
    }
    if (graceful)
        shared->events->MachineEnded("GracefulExit", S_OK, {});
    else
        shared->events->MachineEnded("UnexpectedExit", HCS_E_UNEXPECTED_EXIT, cause);
}

void StopMachine(QemuMachine::Shared& shared) {
    {
        std::lock_guard lock(shared.mutex);
        if (shared.ended) return;
        shared.terminating = true;
        try {
            shared.Monitor().Quit();
        } catch (const ServiceFailure& failure) {
            // A monitor that does not answer cannot keep the machine from ending.
            TraceComputeHost("compute system '" + shared.id + "': QEMU is killed: " + failure.what());
            shared.qemu->Kill();
        }
    }
    if (!shared.qemu->WaitForExit(std::chrono::seconds(10))) shared.qemu->Kill();
    // The machine ends whatever happens to its guest state, so nothing is left half-running.
    std::exception_ptr unkept;
    try {
        if (!shared.savedSinceRun) KeepGuestStateOf(shared, true);
    } catch (...) {
        shared.guestStateUnkept = true;
        unkept = std::current_exception();
    }
    shared.Release();
    if (unkept) std::rethrow_exception(unkept);
}

}  // namespace platform::host
