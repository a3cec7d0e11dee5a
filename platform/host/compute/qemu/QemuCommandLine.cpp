// The QEMU command line built from a machine's model, layout and host.
#include "host/compute/qemu/QemuCommandLine.h"

#include <initializer_list>

#include <nlohmann/json.hpp>

namespace platform::host {

// Numbers are taken over, not reassigned, because node names and SCSI ids are built from them.
// With a pass-through attachment at 1, the result holds 0 and 2, and the guest's other disks keep
// their places.
std::vector<QemuDisk> QemuDisks(const MachineModel& model,
                                const std::function<std::string(const std::string& path)>& formatOf) {
    std::vector<QemuDisk> disks;
    for (const auto& attachment : model.Disks) {
        if (attachment.Kind == MachineDiskKind::PassThru) continue;
        // An optical drive or an empty path stays "raw" without asking formatOf, so no image has
        // to exist for it.
        QemuDisk disk{attachment.Number, attachment.Optical(), attachment.Path, "raw"};
        if (!disk.Optical && !disk.Path.empty()) disk.Format = formatOf(disk.Path);
        disks.push_back(disk);
    }
    return disks;
}

// Keyed by the path exactly as the model spells it, since QemuCommandLine looks it up by that same
// string. Raw images get an entry too.
std::map<std::string, std::string> ReadDiskFormats(const MachineModel& model) {
    std::map<std::string, std::string> formats;
    for (const auto& disk : model.Disks)
        if (disk.Kind == MachineDiskKind::VirtualDisk && !disk.Path.empty())
            formats[disk.Path] = DiskImageFormat(disk.Path);
    return formats;
}

namespace {

// An unset size is left out rather than written as null, because SessionDeviceArguments tests only
// whether the key is present. A width of 1920 alone sets xres and leaves yres to the device.
nlohmann::json VideoMonitorOf(const MachineDisplay& display) {
    nlohmann::json monitor = nlohmann::json::object();
    if (display.Width) monitor["HorizontalResolution"] = *display.Width;
    if (display.Height) monitor["VerticalResolution"] = *display.Height;
    return monitor;
}

}  // namespace

// Nothing is read from disk here; formats, paths and the accelerator come in through `host`. The
// layout has to agree with the model, or the adapter lookup below throws.
std::vector<std::string> QemuCommandLine(const MachineModel& model, const QemuLayout& layout,
                                         std::uint64_t bootMemoryMB, const QemuHostFacts& host) {
    // Doubles commas for the key=value options. The JSON arguments take the plain path instead, as
    // dump() does their quoting and a doubled comma there would name another file.
    auto socket = [&](const char* name) { return QemuOptionValue((host.Folder / name).string()); };
    const std::string& accel = host.Accelerator;
    // -S holds the guest's processors until a command on the QMP socket lets them run. The pflash
    // names must match the node names of the two blockdevs below. The CPU model "host" needs KVM,
    // hence "max" otherwise. For 4096 MB at boot, maxmem is 4096 + 16384 = 20480M.
    std::vector<std::string> args = {
        "-nodefaults",
        "-no-user-config",
        "-S",
        "-display",
        "none",
        "-machine",
        "q35,accel=" + accel + ",smm=" + (model.SecureBoot ? "on" : "off") + ",pflash0=fw-code,pflash1=fw-vars",
        "-cpu",
        accel == "kvm" ? (model.NestedVirtualization ? "host" : "host,-vmx,-svm") : "max",
        "-blockdev",
        nlohmann::json{{"driver", "file"},
                       {"filename", host.FirmwareCode},
                       {"node-name", "fw-code"},
                       {"read-only", true}}
            .dump(),
        "-blockdev",
        nlohmann::json{{"driver", "file"}, {"filename", (host.Folder / "vars.fd").string()}, {"node-name", "fw-vars"}}
            .dump(),
        "-chardev",
        "socket,id=qmp,path=" + socket("qmp.sock") + ",server=on,wait=off",
        "-mon",
        "chardev=qmp,mode=control",
        "-smp",
        std::to_string(model.ProcessorCount),
        "-m",
        "size=" + std::to_string(bootMemoryMB) + "M,slots=" + std::to_string(MemorySlots) +
            ",maxmem=" + std::to_string(bootMemoryMB + HotplugMemoryMB) + "M",
        "-global",
        "ICH9-LPC.disable_s3=1",
    };
    auto add = [&](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
    auto append = [&](const std::vector<std::string>& more) { args.insert(args.end(), more.begin(), more.end()); };
    // Lets only code in system management mode write the flash, so it depends on the smm=on chosen
    // above by the same flag.
    if (model.SecureBoot) add({"-global", "driver=cfi.pflash01,property=secure,value=on"});
    append(SmbiosArguments(model.Smbios));
    // Both COM ports always exist, so that a port added at run time or a restore finds them.
    add({"-chardev", "socket,id=com0,path=" + socket("com0.sock") + ",server=on,wait=off", "-serial", "chardev:com0",
         "-chardev", "socket,id=com1,path=" + socket("com1.sock") + ",server=on,wait=off", "-serial", "chardev:com1"});
    append(SessionDeviceArguments(layout.Devices, VideoMonitorOf(model.Display), host.Folder / "vnc.sock",
                                  host.Folder / "spice.sock"));
    add({"-device", R"({"driver":"virtio-scsi-pci","id":"scsi","bus":"pcie.0","addr":"0x2"})", "-device",
         R"({"driver":"virtio-balloon-pci","id":"balloon","bus":"pcie.0","addr":"0x3"})"});
    // A port is made for each slot, used or not: the root bus pcie.0 takes no hot-plugged devices,
    // so an adapter added later needs its port already there. NicDevice finds it by the id
    // "port<slot>".
    for (int slot = 0; slot < NetworkSlots; ++slot)
        add({"-device", nlohmann::json{{"driver", "pcie-root-port"},
                                       {"id", "port" + std::to_string(slot)},
                                       {"bus", "pcie.0"},
                                       {"chassis", slot + 1},
                                       {"addr", "0x" + std::to_string(8 + slot)}}
                            .dump()});
    // Without server=on QEMU is the connecting side, so the TPM emulator must already be listening
    // on tpm.sock when QEMU starts.
    if (model.Tpm)
        add({"-chardev", "socket,id=tpm,path=" + socket("tpm.sock"), "-tpmdev", "emulator,id=tpm0,chardev=tpm",
             "-device", R"({"driver":"tpm-crb","tpmdev":"tpm0"})"});
    auto disks = QemuDisks(model, [&](const std::string& path) {
        auto format = host.DiskFormats.find(path);
        return format == host.DiskFormats.end() ? std::string("raw") : format->second;
    });
    // An empty drive gets no blockdev, and DiskDevice leaves out its "drive" to match; the drive
    // itself is still added.
    for (const auto& disk : disks)
        if (!disk.Path.empty()) add({"-blockdev", DiskBlockdev(disk, host.NbdSocket).dump()});
    for (const auto& disk : disks) add({"-device", DiskDevice(disk).dump()});
    auto nic = [&](int slot, const std::string& mac) {
        add({"-netdev", nlohmann::json{{"type", "user"}, {"id", "net" + std::to_string(slot)}}.dump(), "-device",
             NicDevice(slot, mac).dump()});
    };
    // Adapters in Nics are looked up by endpoint, and at() throws for one the model does not list
    // as connected. Those in Leaving bring their own address, so the model need not know them. A
    // slot may appear in only one of the two, or the ids net<slot> and nic<slot> would clash.
    auto macs = model.ConnectedAdapters();
    for (const auto& [slot, endpoint] : layout.Nics) nic(slot, macs.at(endpoint));
    for (const auto& [slot, mac] : layout.Leaving) nic(slot, mac);
    // Ids follow the position in the list, so its order must be kept for a restore to match. The
    // size is in bytes: 1024 MB << 20 is 1073741824. Each device takes one of the MemorySlots, and
    // together they must fit below maxmem.
    for (std::size_t i = 0; i < layout.MemoryDevicesMB.size(); ++i) {
        std::string n = std::to_string(i);
        add({"-object",
             nlohmann::json{{"qom-type", "memory-backend-ram"},
                            {"id", "memory" + n},
                            {"size", layout.MemoryDevicesMB[i] << 20}}
                 .dump(),
             "-device", nlohmann::json{{"driver", "pc-dimm"}, {"id", "dimm" + n}, {"memdev", "memory" + n}}.dump()});
    }
    // With "defer" QEMU opens no source itself but waits for a migrate-incoming command over QMP.
    if (host.Incoming) add({"-incoming", "defer"});
    return args;
}

}  // namespace platform::host
