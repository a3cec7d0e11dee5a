#include "host/compute/qemu/QemuDevices.h"

#include <atomic>

#include "host/compute/ComputeText.h"
#include "host/compute/DiskImageContent.h"
#include "host/compute/qemu/EngineDeviceSets.h"

namespace platform::host {

// "a,b" becomes "a,,b"; a single comma would end the value and start another option.
std::string QemuOptionValue(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        escaped += c;
        if (c == ',') escaped += ',';
    }
    return escaped;
}

std::string DiskImageFormat(const std::filesystem::path& path) {
    // The service has judged the file by its bytes before the machine was made; read the same way
    // (never waiting on a pipe), whatever cannot be read stays raw and QEMU says why.
    switch (ReadDiskImageKind(path).value_or(DiskImageKind::Raw)) {
    case DiskImageKind::Vhdx: return "vhdx";
    case DiskImageKind::Vhd: return "vpc";
    case DiskImageKind::Iso:
    case DiskImageKind::Raw: return "raw";
    }
    return "raw";
}

std::string QemuMacAddress(const std::string& mac) {
    std::string converted = FoldCase(mac);
    for (char& c : converted)
        if (c == '-') c = ':';
    return converted;
}

std::vector<std::string> SmbiosArguments(const MachineSmbios& smbios) {
    std::vector<std::string> arguments;
    auto add = [&](const std::string& type, const std::vector<std::pair<const char*, std::string>>& fields) {
        std::string option = "type=" + type;
        for (const auto& [name, value] : fields)
            if (!value.empty()) option += std::string(",") + name + "=" + QemuOptionValue(value);
        if (option.find(',') != std::string::npos) arguments.insert(arguments.end(), {"-smbios", option});
    };
    add("1", {{"manufacturer", smbios.Manufacturer},
              {"product", smbios.ProductName},
              {"version", smbios.Version},
              {"serial", smbios.SerialNumber},
              {"uuid", smbios.Uuid},
              {"sku", smbios.SkuNumber},
              {"family", smbios.Family}});
    add("2", {{"serial", smbios.BaseBoardSerialNumber}});
    add("3", {{"serial", smbios.ChassisSerialNumber}, {"asset", smbios.ChassisAssetTag}});
    return arguments;
}

nlohmann::json DiskBlockdev(const QemuDisk& disk, const std::filesystem::path& nbdSocket) {
    std::string node = "disk" + std::to_string(disk.Number);
    // The export carries the node's name, so the server behind the socket must offer disk 3 as
    // "disk3".
    if (disk.Format != "raw")
        return {{"driver", "nbd"},
                {"node-name", node},
                {"export", node},
                {"server", {{"type", "unix"}, {"path", nbdSocket.string()}}}};
    // Read-only is set on both layers, the format node and the file node below it, so an ISO is
    // never opened for writing.
    return {{"driver", "raw"},
            {"node-name", node},
            {"read-only", disk.Optical},
            {"file", {{"driver", "file"}, {"filename", disk.Path}, {"read-only", disk.Optical}}}};
}

nlohmann::json DiskDevice(const QemuDisk& disk) {
    nlohmann::json device = {{"driver", disk.Optical ? "scsi-cd" : "scsi-hd"},
                             {"id", "scsi" + std::to_string(disk.Number)},
                             {"bus", "scsi.0"},
                             {"channel", 0},
                             {"scsi-id", disk.Number},
                             {"lun", 0},
                             // The firmware boots the attachments in their order. Without a boot
                             // order it finds only SCSI target 0: an ISO behind a disk would never boot.
                             {"bootindex", disk.Number}};
    // A drive without a medium gets no "drive" property, as there is no node for it to name.
    if (!disk.Path.empty()) device["drive"] = "disk" + std::to_string(disk.Number);
    return device;
}

// Slot 2 yields "nic2" on bus "port2" with backend "net2"; that port and that netdev must exist
// before the device is added.
nlohmann::json NicDevice(int slot, const std::string& mac) {
    std::string id = std::to_string(slot);
    nlohmann::json device = {{"driver", "virtio-net-pci"},
                             {"id", "nic" + id},
                             {"netdev", "net" + id},
                             {"bus", "port" + id},
                             // No boot ROM: the guests boot from disks, and the machine saves smaller.
                             {"romfile", ""}};
    // Without an address, QEMU assigns one of its own.
    if (!mac.empty()) device["mac"] = QemuMacAddress(mac);
    return device;
}

namespace {
std::atomic<int> newMachineSet = 0;
}

void BuildNewMachinesWithDeviceSet(int set) { newMachineSet = set; }

DeviceSet NewMachineDeviceSet() {
    int set = newMachineSet;
    return set ? static_cast<DeviceSet>(set) : CurrentDeviceSet;
}

std::vector<std::string> SessionDeviceArguments(DeviceSet set, const nlohmann::json& videoMonitor,
                                                const std::filesystem::path& vncSocket,
                                                const std::filesystem::path& spiceSocket) {
    bool enhanced = set == DeviceSet::EnhancedSession;
    // QXL rather than the standard VGA: the guest's agent can set its resolution. Both give the
    // firmware a GOP, and VNC shows either.
    nlohmann::json video = {{"driver", enhanced ? "qxl-vga" : "VGA"},
                            {"id", "video"},
                            {"bus", "pcie.0"},
                            {"addr", "0x1"}};
    if (videoMonitor.is_object() && videoMonitor.contains("HorizontalResolution"))
        video["xres"] = videoMonitor["HorizontalResolution"];
    if (videoMonitor.is_object() && videoMonitor.contains("VerticalResolution"))
        video["yres"] = videoMonitor["VerticalResolution"];
    std::vector<std::string> args = {
        "-device",  video.dump(),
        "-vnc",     "unix:" + QemuOptionValue(vncSocket.string()),
        "-spice",   "unix=on,addr=" + QemuOptionValue(spiceSocket.string()) + ",disable-ticketing=on",
        "-device",  R"({"driver":"virtio-serial-pci","id":"agents","bus":"pcie.0","addr":"0x5"})",
        "-chardev", "spicevmc,id=vdagent,name=vdagent",
        "-device",
    };
    // The earlier set stays exactly as its saves were made: its port had no id.
    args.push_back(enhanced
                       ? R"({"driver":"virtserialport","id":"agent","chardev":"vdagent","name":"com.redhat.spice.0"})"
                       : R"({"driver":"virtserialport","chardev":"vdagent","name":"com.redhat.spice.0"})");
    if (!enhanced) return args;
    auto add = [&](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
    // Shared folders: the guest's WebDAV daemon serves the folders the SPICE client shares on this port.
    add({"-chardev", "spiceport,id=webdav,name=org.spice-space.webdav.0", "-device",
         R"({"driver":"virtserialport","id":"webdav","chardev":"webdav","name":"org.spice-space.webdav.0"})"});
    // Sound both ways, carried by SPICE's playback and record channels: no sound card of the host is opened.
    add({"-audiodev", "spice,id=audio", "-device",
         R"({"driver":"ich9-intel-hda","id":"sound","bus":"pcie.0","addr":"0x6"})", "-device",
         R"({"driver":"hda-duplex","id":"sound-codec","bus":"sound.0","cad":0,"audiodev":"audio"})"});
    // USB 3 with a port for each redirection channel and the reader, so that QEMU adds no hub of its own.
    int ports = UsbRedirectionPorts + 1;
    add({"-device", nlohmann::json{{"driver", "qemu-xhci"},
                                   {"id", "usb"},
                                   {"bus", "pcie.0"},
                                   {"addr", "0x7"},
                                   {"p2", ports},
                                   {"p3", ports}}
                        .dump()});
    for (int i = 0; i < UsbRedirectionPorts; ++i) {
        std::string id = "usbredir" + std::to_string(i);
        add({"-chardev", "spicevmc,id=" + id + ",name=usbredir", "-device",
             nlohmann::json{{"driver", "usb-redir"},
                            {"id", id},
                            {"chardev", id},
                            {"bus", "usb.0"},
                            {"port", std::to_string(i + 1)}}
                 .dump()});
    }
    // A reader whose card is the one the SPICE client passes through (not one of the host's own).
    add({"-chardev", "spicevmc,id=smartcard,name=smartcard", "-device",
         nlohmann::json{{"driver", "usb-ccid"}, {"id", "ccid"}, {"bus", "usb.0"}, {"port", std::to_string(ports)}}
             .dump(),
         "-device", R"({"driver":"ccid-card-passthru","id":"smartcard","chardev":"smartcard","bus":"ccid.0"})"});
    return args;
}

nlohmann::json SettingDevices(DeviceSet set) {
    using List = std::vector<std::string>;
    List none;
    if (set == DeviceSet::Vga)
        return {{"RedirectClipboard", List{"agents"}},
                {"RedirectAudio", none},
                {"RedirectAudioCapture", none},
                {"RedirectDevices", none},
                {"RedirectDynamicDevices", none},
                {"RedirectSmartCards", none},
                {"RedirectDrives", none},
                {"RedirectDynamicDrives", none},
                {"RedirectPorts", none},
                {"RedirectPrinters", none},
                {"RedirectPOSDevices", none},
                {"Resolution", List{"video", "agents"}}};
    List sound = {"sound", "sound-codec"}, usb = {"usb"}, drives = {"webdav"};
    for (int i = 0; i < UsbRedirectionPorts; ++i) usb.push_back("usbredir" + std::to_string(i));
    return {{"RedirectClipboard", List{"agent"}},
            {"RedirectAudio", sound},
            {"RedirectAudioCapture", sound},
            {"RedirectDevices", usb},
            {"RedirectDynamicDevices", usb},
            {"RedirectSmartCards", List{"ccid", "smartcard"}},
            {"RedirectDrives", drives},
            {"RedirectDynamicDrives", drives},
            {"RedirectPorts", none},
            {"RedirectPrinters", none},
            {"RedirectPOSDevices", none},
            {"Resolution", List{"video", "agent"}}};
}

std::string DeviceSetDescription(DeviceSet set) {
    if (set == DeviceSet::Vga)
        return "the earlier set it was saved with (standard VGA, the agent's port); sound, USB redirection, the "
               "smart-card reader and shared folders come when the machine next starts afresh";
    return "QXL display, sound (ich9-intel-hda, hda-duplex on SPICE audio), USB 3 (qemu-xhci) with " +
           std::to_string(UsbRedirectionPorts) +
           " redirection ports, a CCID smart-card reader, the agent's and the folder-sharing ports; each is fed only "
           "by the enhanced session's SPICE client";
}

}  // namespace platform::host
