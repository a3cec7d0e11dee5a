#include "host/compute/qemu/QemuDevices.h"

#include "host/compute/ComputeText.h"
#include "host/compute/DiskImageContent.h"

namespace platform::host {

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

std::vector<std::string> SmbiosArguments(const nlohmann::json& chipset) {
    std::vector<std::string> arguments;
    auto add = [&](const std::string& type, const std::vector<std::pair<const char*, std::string>>& fields) {
        std::string option = "type=" + type;
        for (const auto& [name, value] : fields)
            if (!value.empty()) option += std::string(",") + name + "=" + QemuOptionValue(value);
        if (option.find(',') != std::string::npos) arguments.insert(arguments.end(), {"-smbios", option});
    };
    auto text = [](const nlohmann::json& object, const char* key) -> std::string {
        return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>()
                                                                                     : "";
    };
    const auto& information = chipset.contains("SystemInformation") ? chipset["SystemInformation"] : nlohmann::json();
    add("1", {{"manufacturer", text(information, "Manufacturer")},
              {"product", text(information, "ProductName")},
              {"version", text(information, "Version")},
              {"serial", text(information, "SerialNumber")},
              {"uuid", text(information, "UUID")},
              {"sku", text(information, "SKUNumber")},
              {"family", text(information, "Family")}});
    add("2", {{"serial", text(chipset, "BaseBoardSerialNumber")}});
    add("3", {{"serial", text(chipset, "ChassisSerialNumber")}, {"asset", text(chipset, "ChassisAssetTag")}});
    return arguments;
}

std::vector<QemuDisk> ScsiDisks(const nlohmann::json& machine) {
    std::vector<QemuDisk> disks;
    if (!machine.contains("Devices") || !machine["Devices"].contains("Scsi")) return disks;
    for (const auto& controller : machine["Devices"]["Scsi"]) {
        if (!controller.contains("Attachments")) continue;
        for (const auto& [key, attachment] : controller["Attachments"].items()) {
            std::string type = attachment.value("Type", "");
            if (type == "PassThru") continue;  // no host device is handed to a guest here
            QemuDisk disk{std::stoi(key), type == "Iso", attachment.value("Path", ""), "raw"};
            if (!disk.Optical && !disk.Path.empty()) disk.Format = DiskImageFormat(disk.Path);
            disks.push_back(disk);
        }
    }
    return disks;
}

nlohmann::json DiskBlockdev(const QemuDisk& disk, const std::filesystem::path& nbdSocket) {
    std::string node = "disk" + std::to_string(disk.Number);
    if (disk.Format != "raw")
        return {{"driver", "nbd"},
                {"node-name", node},
                {"export", node},
                {"server", {{"type", "unix"}, {"path", nbdSocket.string()}}}};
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
    if (!disk.Path.empty()) device["drive"] = "disk" + std::to_string(disk.Number);
    return device;
}

nlohmann::json NicDevice(int slot, const std::string& mac) {
    std::string id = std::to_string(slot);
    nlohmann::json device = {{"driver", "virtio-net-pci"},
                             {"id", "nic" + id},
                             {"netdev", "net" + id},
                             {"bus", "port" + id},
                             // No boot ROM: the guests boot from disks, and the machine saves smaller.
                             {"romfile", ""}};
    if (!mac.empty()) device["mac"] = QemuMacAddress(mac);
    return device;
}

}  // namespace platform::host
