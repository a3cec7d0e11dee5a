// Plugging disks, CD images, network adapters and memory in and out of a running QEMU.
#include "host/compute/qemu/QemuHotplug.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <winerror.h>

#include "host/compute/ComputeText.h"
#include "host/compute/qemu/QemuCommandLine.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

// Returns without starting the daemon for an empty drive or a raw image, which QEMU opens itself.
// The export's name, "disk" and the number, is what DetachDisk later uses to withdraw it.
void QemuHotplug::ExportDisk(const QemuDisk& disk) {
    if (disk.Path.empty() || disk.Format == "raw") return;
    if (!shared_.storage) shared_.storage = std::make_unique<StorageDaemon>(shared_.folder);
    shared_.storage->Export("disk" + std::to_string(disk.Number), disk.Path, disk.Format);
}

void QemuHotplug::AttachDisk(const QemuDisk& disk) {
    // The order matters: the daemon has to serve the image before QEMU's block node connects to
    // it, and the node has to exist before the device that uses it. An empty CD drive gets a
    // device without a node.
    ExportDisk(disk);
    auto monitor = shared_.Monitor();
    if (!disk.Path.empty())
        monitor.AddBlockNode(
            DiskBlockdev(disk, shared_.storage ? shared_.storage->NbdSocket() : std::filesystem::path()));
    monitor.AddDevice(DiskDevice(disk));
}

void QemuHotplug::DetachDisk(int number, bool served) {
    auto monitor = shared_.Monitor();
    std::string n = std::to_string(number);
    monitor.RemoveDevice("scsi" + n);
    // A SCSI disk leaves at once; its node can go once the device has.
    for (int attempt = 0;; ++attempt) {
        auto devices = monitor.ListPeripherals();
        bool present = std::any_of(devices.begin(), devices.end(),
                                   [&](const nlohmann::json& item) { return item.value("name", "") == "scsi" + n; });
        if (!present) break;
        // Attempts count from 0 with 2 ms between them, so the wait gives up after 501 pauses, a
        // little over a second plus the time of the queries.
        if (attempt > 500) throw ServiceFailure(E_FAIL, "The guest did not release the SCSI attachment " + n + ".");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    try {
        monitor.RemoveBlockNode("disk" + n);
    } catch (const ServiceFailure&) {
        // An empty drive had no node.
    }
    // The export goes last, once QEMU's node no longer uses it.
    if (served && shared_.storage) shared_.storage->Unexport("disk" + n);
}

void QemuHotplug::ChangeMedia(int number, const std::string& image) {
    auto device = "scsi" + std::to_string(number);
    if (image.empty())
        shared_.Monitor().RemoveMedia(device);
    else
        shared_.Monitor().ChangeMedia(device, image);
}

void QemuHotplug::AttachNic(const std::string& endpoint, const std::string& mac) {
    // Slots the guest has released since the last call become free first, so that the search below
    // can hand them out again.
    ForgetReleasedNics();
    int slot = layout_.FreeNicSlot();
    if (slot == NetworkSlots)
        throw ServiceFailure(E_INVALIDARG, "The machine has no free slot for another network adapter.");
    auto monitor = shared_.Monitor();
    std::string id = std::to_string(slot);
    // The device refers to its backend by name, so the backend comes first. If the device is
    // refused, the backend is removed again, which leaves the slot's name free for another try.
    monitor.AddNetworkBackend("net" + id);
    try {
        monitor.AddDevice(NicDevice(slot, mac));
    } catch (...) {
        monitor.RemoveNetworkBackend("net" + id);
        throw;
    }
    // Recorded once QEMU has taken both parts; the id is folded because DetachNic compares against
    // the folded form.
    layout_.Nics[slot] = FoldCase(endpoint);
}

// A PCI device leaves only when the guest lets it go; until then its link is down and its slot
// taken (a restored machine is built with it, so that the saved state fits).
void QemuHotplug::DetachNic(const std::string& endpoint, const std::string& mac) {
    auto found = std::find_if(layout_.Nics.begin(), layout_.Nics.end(),
                              [&](const auto& entry) { return entry.second == FoldCase(endpoint); });
    // An endpoint without a slot has nothing to unplug.
    if (found == layout_.Nics.end()) return;
    auto monitor = shared_.Monitor();
    std::string id = std::to_string(found->first);
    monitor.SetLink("nic" + id, false);
    monitor.RemoveDevice("nic" + id);
    // The slot moves from the adapters to the leaving ones, so FreeNicSlot still counts it as
    // taken. The entry is erased last because its slot number is read until here.
    layout_.Leaving[found->first] = mac;
    layout_.Nics.erase(found);
}

void QemuHotplug::ForgetReleasedNics() {
    std::set<std::string> released;
    {
        // The set is swapped out under its own mutex, so that the mutex is not held during the
        // calls to QEMU below.
        std::lock_guard lock(shared_.releasedMutex);
        released.swap(shared_.released);
    }
    for (auto slot = layout_.Leaving.begin(); slot != layout_.Leaving.end();) {
        std::string id = std::to_string(slot->first);
        if (!released.count("nic" + id)) {
            ++slot;
            continue;
        }
        // The backend outlives its device: it is removed now that the guest has let the device go,
        // and then the slot is free.
        shared_.Monitor().RemoveNetworkBackend("net" + id);
        slot = layout_.Leaving.erase(slot);
    }
}

void QemuHotplug::ChangeMemory(std::uint64_t sizeMB) {
    auto monitor = shared_.Monitor();
    // With 4096 MB at boot and one 1024 MB device, 5120 MB are plugged; a request for 8192 MB adds
    // one device of 3072 MB. A request for 5120 MB or less adds none and moves just the balloon.
    std::uint64_t plugged = bootMemoryMB_;
    for (auto size : layout_.MemoryDevicesMB) plugged += size;
    if (sizeMB > plugged) {
        std::uint64_t added = sizeMB - plugged;
        if (plugged + added > bootMemoryMB_ + HotplugMemoryMB || layout_.MemoryDevicesMB.size() >= MemorySlots)
            throw ServiceFailure(E_INVALIDARG, "The machine can grow to at most " +
                                                   std::to_string(bootMemoryMB_ + HotplugMemoryMB) + " MB.");
        // The count of devices so far is the next number; entries are not removed from the list
        // here, so a number is not used twice.
        std::string n = std::to_string(layout_.MemoryDevicesMB.size());
        monitor.AddMemoryBackend("memory" + n, added << 20);
        try {
            monitor.AddMemoryDevice("dimm" + n, "memory" + n);
        } catch (...) {
            monitor.RemoveObject("memory" + n);
            throw;
        }
        layout_.MemoryDevicesMB.push_back(added);
    }
    // Below what is plugged, the balloon takes the rest back as the guest gives it.
    monitor.SetBalloon(sizeMB << 20);
}

}  // namespace platform::host
