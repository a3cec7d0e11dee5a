// The domain XML built from a machine's model and its host, through pugixml so that no path or
// text of the configuration can change what the document says.
#include "host/compute/libvirt/LibvirtDomainXml.h"

#include <initializer_list>
#include <sstream>
#include <utility>

#include <pugixml.hpp>

#include "host/compute/qemu/QemuCommandLine.h"
#include "host/compute/qemu/QemuDevices.h"

namespace platform::host {

namespace {

pugi::xml_node Child(pugi::xml_node parent, const char* name,
                     std::initializer_list<std::pair<const char*, std::string>> attributes = {}) {
    auto node = parent.append_child(name);
    for (const auto& [key, value] : attributes) node.append_attribute(key).set_value(value.c_str());
    return node;
}

pugi::xml_node Text(pugi::xml_node parent, const char* name, const std::string& text,
                    std::initializer_list<std::pair<const char*, std::string>> attributes = {}) {
    auto node = Child(parent, name, attributes);
    node.text().set(text.c_str());
    return node;
}

void AddSysinfo(pugi::xml_node domain, const MachineSmbios& smbios) {
    using Fields = std::initializer_list<std::pair<const char*, const std::string*>>;
    auto sysinfo = Child(domain, "sysinfo", {{"type", "smbios"}});
    auto block = [&](const char* name, Fields fields) {
        pugi::xml_node node;
        for (const auto& [entry, value] : fields) {
            if (value->empty()) continue;
            if (!node) node = Child(sysinfo, name);
            Text(node, "entry", *value, {{"name", entry}});
        }
    };
    block("system", {{"manufacturer", &smbios.Manufacturer},
                     {"product", &smbios.ProductName},
                     {"version", &smbios.Version},
                     {"serial", &smbios.SerialNumber},
                     {"uuid", &smbios.Uuid},
                     {"sku", &smbios.SkuNumber},
                     {"family", &smbios.Family}});
    block("baseBoard", {{"serial", &smbios.BaseBoardSerialNumber}});
    block("chassis", {{"serial", &smbios.ChassisSerialNumber}, {"asset", &smbios.ChassisAssetTag}});
    // An empty <sysinfo> is refused; a machine with no identity of its own has none.
    if (!sysinfo.first_child()) domain.remove_child(sysinfo);
}

void AddCpu(pugi::xml_node domain, const MachineModel& model, const LibvirtHostFacts& host, std::uint64_t bootMB) {
    bool kvm = host.DomainType == "kvm";
    auto cpu = Child(domain, "cpu", {{"mode", kvm ? "host-passthrough" : "maximum"}});
    if (kvm && !model.NestedVirtualization)
        for (const char* feature : {"vmx", "svm"}) Child(cpu, "feature", {{"policy", "disable"}, {"name", feature}});
    // Memory plugged in while the machine runs needs a NUMA node to go to.
    Child(Child(cpu, "numa"), "cell",
          {{"id", "0"},
           {"cpus", "0-" + std::to_string(model.ProcessorCount ? model.ProcessorCount - 1 : 0)},
           {"memory", std::to_string(bootMB)},
           {"unit", "MiB"}});
}

std::string ScsiTarget(int number) {
    // sda..sdz, then sdaa..: libvirt's own naming; the address below is what QEMU sees.
    std::string name;
    for (int n = number + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), char('a' + (n - 1) % 26));
    return "sd" + name;
}

void AddDisk(pugi::xml_node devices, const MachineDisk& attachment, const LibvirtHostFacts& host) {
    std::string format = "raw";
    if (!attachment.Optical() && !attachment.Path.empty()) {
        auto known = host.DiskFormats.find(attachment.Path);
        if (known != host.DiskFormats.end()) format = known->second;
    }
    bool served = format != "raw";
    std::string type = attachment.Path.empty() ? "file" : served ? "network" : "file";
    auto disk = Child(devices, "disk", {{"type", type}, {"device", attachment.Optical() ? "cdrom" : "disk"}});
    // The storage daemon hands the image's content to QEMU as raw blocks.
    Child(disk, "driver", {{"name", "qemu"}, {"type", "raw"}});
    if (served) {
        auto source = Child(disk, "source",
                            {{"protocol", "nbd"}, {"name", "disk" + std::to_string(attachment.Number)}});
        Child(source, "host", {{"transport", "unix"}, {"socket", host.NbdSocket.string()}});
    } else if (!attachment.Path.empty()) {
        Child(disk, "source", {{"file", attachment.Path}});
    }
    Child(disk, "target", {{"dev", ScsiTarget(attachment.Number)}, {"bus", "scsi"}});
    if (attachment.Optical()) Child(disk, "readonly");
    // The firmware boots the attachments in their order; libvirt counts from one.
    Child(disk, "boot", {{"order", std::to_string(attachment.Number + 1)}});
    Child(disk, "address",
          {{"type", "drive"},
           {"controller", "0"},
           {"bus", "0"},
           {"target", std::to_string(attachment.Number)},
           {"unit", "0"}});
}

void AddAdapter(pugi::xml_node devices, const std::string& endpoint, const std::string& mac) {
    auto nic = Child(devices, "interface", {{"type", "user"}});
    if (!mac.empty()) Child(nic, "mac", {{"address", QemuMacAddress(mac)}});
    Child(nic, "model", {{"type", "virtio"}});
    // No boot ROM: the guests boot from disks, and the machine saves smaller.
    Child(nic, "rom", {{"enabled", "no"}});
    Child(nic, "alias", {{"name", LibvirtAdapterAlias(endpoint)}});
}

std::string Serialize(const pugi::xml_document& document) {
    std::ostringstream text;
    document.save(text, "  ", pugi::format_indent | pugi::format_no_declaration);
    return text.str();
}

void AddSerials(pugi::xml_node devices) {
    // Both ports exist from the start: an ISA serial port cannot be plugged in later. A pty is
    // what libvirt opens a console stream on, which the COM port's pipe is fed from.
    for (const char* port : {"0", "1"}) {
        auto serial = Child(devices, "serial", {{"type", "pty"}});
        auto target = Child(serial, "target", {{"type", "isa-serial"}, {"port", port}});
        Child(target, "model", {{"name", "isa-serial"}});
    }
}

void AddScreens(pugi::xml_node devices, const MachineModel& model, const LibvirtHostFacts& host) {
    Child(devices, "graphics", {{"type", "vnc"}, {"socket", (host.Folder / "vnc.sock").string()}});
    auto spice = Child(devices, "graphics", {{"type", "spice"}});
    Child(spice, "listen", {{"type", "socket"}, {"socket", (host.Folder / "spice.sock").string()}});
    // QXL: the guest's agent can set its resolution; VNC shows it as well.
    auto video = Child(Child(devices, "video"), "model", {{"type", "qxl"}, {"heads", "1"}, {"primary", "yes"}});
    if (model.Display.Width && model.Display.Height)
        Child(video, "resolution",
              {{"x", std::to_string(*model.Display.Width)}, {"y", std::to_string(*model.Display.Height)}});
}

// What the enhanced session feeds, present from the start and idle in the basic session, each fed
// by the SPICE client alone: none opens a sound card, a USB device or a smart card of the host.
void AddSessionDevices(pugi::xml_node devices) {
    auto agent = Child(devices, "channel", {{"type", "spicevmc"}});
    Child(agent, "target", {{"type", "virtio"}, {"name", "com.redhat.spice.0"}});
    auto webdav = Child(devices, "channel", {{"type", "spiceport"}});
    Child(webdav, "source", {{"channel", "org.spice-space.webdav.0"}});
    Child(webdav, "target", {{"type", "virtio"}, {"name", "org.spice-space.webdav.0"}});
    auto sound = Child(devices, "sound", {{"model", "ich9"}});
    Child(sound, "codec", {{"type", "duplex"}});
    Child(sound, "audio", {{"id", "1"}});
    Child(devices, "audio", {{"id", "1"}, {"type", "spice"}});
    // A port for each redirection channel and the reader, so that QEMU adds no hub of its own.
    Child(devices, "controller",
          {{"type", "usb"},
           {"index", "0"},
           {"model", "qemu-xhci"},
           {"ports", std::to_string(UsbRedirectionPorts + 1)}});
    for (int i = 0; i < UsbRedirectionPorts; ++i) Child(devices, "redirdev", {{"bus", "usb"}, {"type", "spicevmc"}});
    Child(devices, "smartcard", {{"mode", "passthrough"}, {"type", "spicevmc"}});
}

}  // namespace

std::string LibvirtDomainXml(const MachineModel& model, const LibvirtHostFacts& host) {
    std::uint64_t bootMB = host.BootMemoryMB ? host.BootMemoryMB : model.MemoryMB;
    pugi::xml_document document;
    auto domain = Child(document, "domain", {{"type", host.DomainType}});
    Text(domain, "name", host.Name);
    Text(domain, "uuid", host.Uuid);
    Text(domain, "maxMemory", std::to_string(bootMB + HotplugMemoryMB),
         {{"slots", std::to_string(MemorySlots)}, {"unit", "MiB"}});
    Text(domain, "memory", std::to_string(bootMB), {{"unit", "MiB"}});
    Text(domain, "currentMemory", std::to_string(bootMB), {{"unit", "MiB"}});
    Text(domain, "vcpu", std::to_string(model.ProcessorCount));
    AddSysinfo(domain, model.Smbios);

    auto os = Child(domain, "os");
    Text(os, "type", "hvm", {{"arch", "x86_64"}, {"machine", "q35"}});
    Text(os, "loader", host.FirmwareCode,
         {{"readonly", "yes"}, {"secure", model.SecureBoot ? "yes" : "no"}, {"type", "pflash"}});
    // The variables are the run's own copy, unpacked from the guest state file before each start.
    Text(os, "nvram", LibvirtFirmwareVars(host.Folder).string());
    if (domain.child("sysinfo")) Child(os, "smbios", {{"mode", "sysinfo"}});

    auto features = Child(domain, "features");
    Child(features, "acpi");
    Child(features, "smm", {{"state", model.SecureBoot ? "on" : "off"}});
    AddCpu(domain, model, host, bootMB);
    // A guest that powers off ends its domain: nothing waits in a stopped QEMU.
    Text(domain, "on_poweroff", "destroy");
    Text(domain, "on_reboot", "restart");
    Text(domain, "on_crash", "destroy");
    auto pm = Child(domain, "pm");
    Child(pm, "suspend-to-mem", {{"enabled", "no"}});
    Child(pm, "suspend-to-disk", {{"enabled", "no"}});

    auto devices = Child(domain, "devices");
    Text(devices, "emulator", host.Emulator);
    Child(devices, "controller", {{"type", "scsi"}, {"index", "0"}, {"model", "virtio-scsi"}});
    // Root ports beyond what libvirt places the machine's own devices on: hot-plugged adapters
    // go to these (libvirt adds none while the machine runs).
    int ports = NetworkSlots + 8 + static_cast<int>(model.Adapters.size());
    for (int port = 1; port <= ports; ++port)
        Child(devices, "controller", {{"type", "pci"}, {"index", std::to_string(port)}, {"model", "pcie-root-port"}});
    for (const auto& disk : model.Disks)
        if (disk.Kind != MachineDiskKind::PassThru) AddDisk(devices, disk, host);
    for (const auto& [endpoint, mac] : model.ConnectedAdapters()) AddAdapter(devices, endpoint, mac);
    AddSerials(devices);
    AddScreens(devices, model, host);
    AddSessionDevices(devices);
    if (model.Tpm) {
        auto tpm = Child(devices, "tpm", {{"model", "tpm-crb"}});
        // Kept when the domain ends: the engine packs it back into the guest state file.
        Child(tpm, "backend", {{"type", "emulator"}, {"version", "2.0"}, {"persistent_state", "yes"}});
    }
    Child(devices, "memballoon", {{"model", "virtio"}});

    return Serialize(document);
}

std::string LibvirtMemoryXml(std::uint64_t megabytes) {
    pugi::xml_document document;
    auto target = Child(Child(document, "memory", {{"model", "dimm"}}), "target");
    Text(target, "size", std::to_string(megabytes), {{"unit", "MiB"}});
    Text(target, "node", "0");
    return Serialize(document);
}

// libvirt's user aliases are "ua-" and letters, digits, '-' and '_': an endpoint id is a GUID.
std::string LibvirtAdapterAlias(const std::string& endpoint) { return "ua-" + endpoint; }

std::string LibvirtAdapterXml(const std::string& endpoint, const std::string& mac) {
    pugi::xml_document document;
    AddAdapter(document, endpoint, mac);
    return Serialize(document);
}

std::string LibvirtDiskXml(const MachineDisk& disk, const LibvirtHostFacts& host) {
    pugi::xml_document document;
    AddDisk(document, disk, host);
    return Serialize(document);
}

}  // namespace platform::host
