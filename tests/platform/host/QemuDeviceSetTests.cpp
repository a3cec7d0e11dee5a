// The QEMU engine's device sets: the enhanced session's devices as QEMU's arguments, and which
// set a saved machine is restored with.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <winerror.h>

#include "host/compute/qemu/QemuDevices.h"
#include "host/compute/qemu/QemuMachine.h"
#include "kernel/ServiceFailure.h"

namespace {

using nlohmann::json;
using platform::host::DeviceSet;

// Sorts a QEMU command line by kind of option, so the tests can look up devices and follow the ids
// that link them to their channels.
struct Arguments {
    std::vector<json> devices;
    std::map<std::string, std::string> chardevs;  // id -> the whole option
    std::vector<std::string> audiodevs, other;

    explicit Arguments(const std::vector<std::string>& args) {
        // Options and values alternate, so the loop moves two at a time and stops before reading
        // past the end.
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            const auto& option = args[i];
            const auto& value = args[i + 1];
            if (option == "-device") {
                // Devices are expected in QEMU's JSON form; a value in the older comma-separated
                // form would throw here.
                devices.push_back(json::parse(value));
            } else if (option == "-chardev") {
                // Cuts out the id up to the next comma. In "spicevmc,id=vdagent,name=vdagent" the
                // id starts at 12 and the comma is at 19, which leaves the 7 characters of
                // "vdagent". An id at the end of the option is taken whole.
                auto start = value.find("id=") + 3;
                chardevs[value.substr(start, value.find(',', start) - start)] = value;
            } else if (option == "-audiodev") {
                audiodevs.push_back(value);
            } else {
                other.push_back(option + " " + value);
            }
        }
    }
    // Returns copies in command-line order. The tests call at(0) on the result, so a missing
    // device throws instead of reading past the end.
    std::vector<json> Of(const std::string& driver) const {
        std::vector<json> found;
        for (const auto& device : devices)
            if (device["driver"] == driver) found.push_back(device);
        return found;
    }
};

const json Monitor = {{"HorizontalResolution", 1280}, {"VerticalResolution", 800}};

TEST(QemuDeviceSet, TheEnhancedSessionsDevicesAreThereFromTheStartFedOnlyByTheSpiceClient) {
    // The folder's name holds a comma on purpose. QEMU splits option values at commas and reads a
    // doubled one as a literal comma, so the paths must come back with ",,".
    Arguments args(platform::host::SessionDeviceArguments(DeviceSet::EnhancedSession, Monitor, "/run/m,1/vnc.sock",
                                                          "/run/m,1/spice.sock"));
    // A multiset, because the number of devices counts as well: there are two virtserialport
    // devices and several usb-redir ones.
    std::multiset<std::string> drivers;
    for (const auto& device : args.devices) drivers.insert(device["driver"].get<std::string>());
    // Nothing beyond these: no device of the host's own (usb-host, ccid-card-emulated) and no hub.
    std::multiset<std::string> expected = {"qxl-vga",        "virtio-serial-pci", "virtserialport",
                                           "virtserialport", "ich9-intel-hda",    "hda-duplex",
                                           "qemu-xhci",      "usb-ccid",          "ccid-card-passthru"};
    for (int i = 0; i < platform::host::UsbRedirectionPorts; ++i) expected.insert("usb-redir");
    EXPECT_EQ(drivers, expected);
    EXPECT_EQ(args.other, (std::vector<std::string>{"-vnc unix:/run/m,,1/vnc.sock",
                                                    "-spice unix=on,addr=/run/m,,1/spice.sock,disable-ticketing=on"}));
    // Covers all channels at once, so a new channel that leads to a file, socket or device of the
    // host fails here even if its device looks harmless.
    for (const auto& [id, chardev] : args.chardevs)
        EXPECT_TRUE(chardev.rfind("spicevmc,", 0) == 0 || chardev.rfind("spiceport,", 0) == 0)
            << "a channel not of the SPICE client: " << chardev;
    ASSERT_EQ(args.audiodevs.size(), 1u);
    EXPECT_EQ(args.audiodevs[0].rfind("spice,", 0), 0u) << "sound goes only to the SPICE client";

    auto video = args.Of("qxl-vga").at(0);
    EXPECT_EQ(video["xres"], 1280);
    EXPECT_EQ(video["yres"], 800);
    EXPECT_EQ(video["addr"], "0x1");

    // Follows each port to its channel by id, so a port wired to the wrong channel shows up, and a
    // port that names no existing channel throws.
    std::map<std::string, std::string> ports;  // name -> chardev
    for (const auto& port : args.Of("virtserialport"))
        ports[port["name"].get<std::string>()] = args.chardevs.at(port["chardev"].get<std::string>());
    EXPECT_EQ(ports, (std::map<std::string, std::string>{{"com.redhat.spice.0", "spicevmc,id=vdagent,name=vdagent"},
                                                         {"org.spice-space.webdav.0",
                                                          "spiceport,id=webdav,name=org.spice-space.webdav.0"}}));

    auto codec = args.Of("hda-duplex").at(0);
    // QEMU names a controller's first bus after the controller's id with ".0" added. The codec has
    // to sit on the sound controller's bus, and its audiodev has to be the SPICE one.
    EXPECT_EQ(codec["bus"], args.Of("ich9-intel-hda").at(0)["id"].get<std::string>() + ".0");
    EXPECT_EQ(args.audiodevs[0], "spice,id=" + codec["audiodev"].get<std::string>());

    auto controller = args.Of("qemu-xhci").at(0);
    std::string usbBus = controller["id"].get<std::string>() + ".0";
    std::set<std::string> usbPorts;
    auto usbDevices = args.Of("usb-redir");
    // The card reader takes up a port on the same controller, so it joins the redirection devices
    // in the range and uniqueness checks.
    usbDevices.push_back(args.Of("usb-ccid").at(0));
    for (const auto& device : usbDevices) {
        EXPECT_EQ(device["bus"], usbBus);
        // Ports are numbered from 1. A port must fit both p2 and p3, the controller's counts of
        // USB 2 and USB 3 ports.
        int port = std::stoi(device["port"].get<std::string>());
        EXPECT_GE(port, 1);
        EXPECT_LE(port, controller["p2"].get<int>()) << "beyond the controller's ports QEMU adds a hub";
        EXPECT_LE(port, controller["p3"].get<int>());
        usbPorts.insert(device["port"].get<std::string>());
    }
    // The set drops repeats, so equal sizes mean that no port is used twice.
    EXPECT_EQ(usbPorts.size(), usbDevices.size()) << "two devices on one port";
    for (const auto& redirection : args.Of("usb-redir")) {
        auto channel = args.chardevs.at(redirection["chardev"].get<std::string>());
        EXPECT_EQ(channel, "spicevmc,id=" + redirection["chardev"].get<std::string>() + ",name=usbredir");
    }

    auto card = args.Of("ccid-card-passthru").at(0);
    // The card plugs into the reader's own bus, not into the USB controller, so the chain is card,
    // reader, controller.
    EXPECT_EQ(card["bus"], args.Of("usb-ccid").at(0)["id"].get<std::string>() + ".0");
    EXPECT_EQ(args.chardevs.at(card["chardev"].get<std::string>()), "spicevmc,id=smartcard,name=smartcard");

    std::set<std::string> addresses;
    // Counted apart from the set, which would hide a repeated address. Four devices with four
    // different addresses leave one device to each.
    int onRootBus = 0;
    for (const auto& device : args.devices)
        if (device.value("bus", "") == "pcie.0") {
            ++onRootBus;
            addresses.insert(device.at("addr").get<std::string>());
        }
    EXPECT_EQ(addresses, (std::set<std::string>{"0x1", "0x5", "0x6", "0x7"}));
    EXPECT_EQ(onRootBus, 4);
}

// A machine saved with the earlier set loads only into exactly these devices.
TEST(QemuDeviceSet, TheEarlierSetIsTheOneMachinesWereSavedWith) {
    // Compares whole strings in order, so even a different order of keys inside a device's JSON
    // fails. Change the expected text only if saved machines can still be loaded.
    EXPECT_EQ(platform::host::SessionDeviceArguments(DeviceSet::Vga, Monitor, "/run/m/vnc.sock", "/run/m/spice.sock"),
              (std::vector<
                  std::string>{"-device",
                               R"({"addr":"0x1","bus":"pcie.0","driver":"VGA","id":"video","xres":1280,"yres":800})",
                               "-vnc", "unix:/run/m/vnc.sock", "-spice",
                               "unix=on,addr=/run/m/spice.sock,disable-ticketing=on", "-device",
                               R"({"driver":"virtio-serial-pci","id":"agents","bus":"pcie.0","addr":"0x5"})",
                               "-chardev", "spicevmc,id=vdagent,name=vdagent", "-device",
                               R"({"driver":"virtserialport","chardev":"vdagent","name":"com.redhat.spice.0"})"}));
    // Without a monitor's resolution the adapter takes its own.
    auto bare = platform::host::SessionDeviceArguments(DeviceSet::EnhancedSession, json(), "/v", "/s");
    // The value after the first -device. The monitor is JSON null here, so xres and yres are left
    // out instead of being written as zero.
    EXPECT_EQ(bare.at(1), R"({"addr":"0x1","bus":"pcie.0","driver":"qxl-vga","id":"video"})");
}

// The machine's properties say which device carries which setting: devices of its own set, and
// none for what SPICE cannot carry.
TEST(QemuDeviceSet, EachSettingNamesTheDevicesOfItsSetThatCarryIt) {
    // The list must match in full: a setting that no device carries is still listed, with an empty
    // value.
    const std::set<std::string> settings = {"RedirectClipboard", "RedirectAudio",          "RedirectAudioCapture",
                                            "RedirectDevices",   "RedirectDynamicDevices", "RedirectSmartCards",
                                            "RedirectDrives",    "RedirectDynamicDrives",  "RedirectPorts",
                                            "RedirectPrinters",  "RedirectPOSDevices",     "Resolution"};
    for (auto set : {DeviceSet::Vga, DeviceSet::EnhancedSession}) {
        SCOPED_TRACE(static_cast<int>(set));
        std::set<std::string> ids;
        // The loop keeps the temporary Arguments alive while it runs, because the range refers to
        // a member of it. Devices without an id are skipped, as nothing could name them.
        for (const auto& device : Arguments(platform::host::SessionDeviceArguments(set, Monitor, "/v", "/s")).devices)
            if (device.contains("id")) ids.insert(device["id"].get<std::string>());
        auto carried = platform::host::SettingDevices(set);
        std::set<std::string> named;
        for (const auto& [setting, devices] : carried.items()) {
            named.insert(setting);
            for (const auto& device : devices)
                EXPECT_EQ(ids.count(device.get<std::string>()), 1u) << setting << " " << device;
        }
        // Needed before the emptiness checks below. Looking up a missing key there would add a
        // null, and a null counts as empty.
        EXPECT_EQ(named, settings);
        for (const char* nothing : {"RedirectPorts", "RedirectPrinters", "RedirectPOSDevices"})
            EXPECT_TRUE(carried[nothing].empty()) << nothing;
        // The clipboard is carried in both sets, as both have the vdagent channel.
        EXPECT_FALSE(carried["RedirectClipboard"].empty());
        // The remaining settings need sound, USB or smart card devices, which the earlier set does
        // not have, so there they must be empty.
        bool enhanced = set == DeviceSet::EnhancedSession;
        for (const char* redirected :
             {"RedirectAudio", "RedirectAudioCapture", "RedirectDevices", "RedirectDynamicDevices",
              "RedirectSmartCards", "RedirectDrives", "RedirectDynamicDrives"})
            EXPECT_EQ(carried[redirected].empty(), !enhanced) << redirected;
    }
}

TEST(QemuDeviceSet, ASavedMachineIsRestoredWithTheSetItWasSavedWith) {
    using Layout = platform::host::QemuMachine::Layout;
    // A layout record without a DeviceSet entry. Each case copies it and adds its own, so the
    // records differ in that entry alone.
    const json saved = {{"NetworkSlots", {{"0", "endpoint"}}},
                        {"LeavingSlots", json::object()},
                        {"MemoryDevicesMB", {128}}};
    struct Case {
        const char* what;
        // Null stands for leaving the key out, not for writing a null into the record.
        json set;                           // null: the record names none
        std::optional<DeviceSet> restored;  // none: refused
    } cases[] = {
        {"saved before the sets were counted", nullptr, DeviceSet::Vga},
        {"the earlier set", 1, DeviceSet::Vga},
        {"the enhanced session's set", 2, DeviceSet::EnhancedSession},
        {"a set of a newer program", 3, std::nullopt},
        {"no set at all", 0, std::nullopt},
        {"not a number", "2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json record = saved;
        if (!c.set.is_null()) record["DeviceSet"] = c.set;
        // An unknown set has to be refused, not replaced by a default, because a saved machine
        // loads only into the devices it was saved with. That goes for 0, for 3 and for the text
        // "2", while a missing entry means the earlier set.
        if (!c.restored) {
            try {
                Layout::FromJson(record);
                ADD_FAILURE() << "accepted";
            } catch (const platform::ServiceFailure& failure) {
                // Refusal is a ServiceFailure with this code. Another type of exception is not
                // caught here and fails the test.
                EXPECT_EQ(failure.code(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
            }
            continue;
        }
        auto layout = Layout::FromJson(record);
        EXPECT_EQ(layout.Devices, *c.restored);
        EXPECT_EQ(layout.Nics.at(0), "endpoint") << "the rest of the layout is read as before";
        // Saved again, it keeps its set: it still runs those devices.
        EXPECT_EQ(Layout::FromJson(layout.ToJson()).Devices, *c.restored);
    }
    // A layout built from nothing differs from a record without the entry: the first gets the
    // current set, the second the earlier one.
    EXPECT_EQ(Layout().Devices, platform::host::CurrentDeviceSet) << "a new machine gets today's devices";
    // Pins the current set by name, so moving to a newer one fails here until this line is changed
    // too.
    EXPECT_EQ(platform::host::CurrentDeviceSet, DeviceSet::EnhancedSession);
}

}  // namespace
