// The host's USB devices as the device collection lists them, and which of them a session hands
// to the guest.
#include <cstdlib>
#include <fstream>
#include <map>

#include "../../FilesTemporaryFolder.h"
#include "RdpTestSupport.h"
#include "kernel/UtfText.h"
#include "rdp/HostUsbDevices.h"
#include "rdp/ScreenSource.h"

using namespace rdptest;
using platform::rdp::FoundUsbDevice;
using platform::rdp::HostUsbDevice;
using platform::rdp::RedirectedUsbDevice;

namespace {

namespace fs = std::filesystem;

// A sysfs folder of USB devices: each device a folder of attribute files, as the kernel has it.
class SysfsTree {
public:
    using Files = std::map<std::string, std::string>;
    // Each value is written with a trailing newline, so a reader has to strip it before "046d" can
    // match. The name may hold a slash, which AddInterface relies on: create_directories makes
    // each missing level of the path.
    void Add(const std::string& name, const Files& files) {
        fs::create_directories(folder_ / name);
        for (const auto& [file, text] : files) std::ofstream(folder_ / name / file, std::ios::binary) << text << "\n";
    }
    // An interface of a device: a folder inside the device's, linked beside it as sysfs does.
    void AddInterface(const std::string& device, const std::string& name, const std::string& usbClass) {
        // For "1-1.2" and "1-1.2:1.0" this makes the folder 1-1.2/1-1.2:1.0 with bInterfaceClass
        // as its single file.
        Add(device + "/" + name, {{"bInterfaceClass", usbClass}});
        // Through the link the interface also turns up in the top-level listing, as an entry
        // without vendor or product id that must not be taken for a device. Making the same link
        // twice throws, so a tree can hold an interface name once.
        fs::create_directory_symlink(folder_ / device / name, folder_ / name);
    }
    const fs::path& path() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
};

// The ids go in as the text given, which lets a test plant an unusable one such as "zz"; bus and
// address are written in decimal.
SysfsTree::Files Device(const std::string& vendor, const std::string& product, int bus, int address,
                        SysfsTree::Files more = {}) {
    // insert leaves keys that are already there alone, so an attribute passed in the last argument
    // wins over the one built here.
    more.insert({{"idVendor", vendor},
                 {"idProduct", product},
                 {"busnum", std::to_string(bus)},
                 {"devnum", std::to_string(address)}});
    return more;
}

// Each planted device stands for one rule of the listing: what is left out, how the instance id
// ends, and where the name and the kind come from.
TEST(HostUsbDevices, SysfsDevicesAreNamedAsTheCollectionNamesThem) {
    SysfsTree tree;
    // Class 09 marks a hub. Both this root hub and the 1-1 below it are missing from the expected
    // list.
    tree.Add("usb1", Device("1d6b", "0002", 1, 1, {{"bDeviceClass", "09"}, {"product", "EHCI Host Controller"}}));
    tree.Add("1-1", Device("05e3", "0610", 1, 2, {{"bDeviceClass", "09"}, {"product", "USB2.0 Hub"}}));
    // Without a serial the instance id ends in the port path, here 1-1.2. The two interfaces added
    // below make it a composite device, although both have the same class.
    tree.Add("1-1.2", Device("046d", "c52b", 1, 5,
                             {{"bDeviceClass", "00"}, {"manufacturer", "Logitech"}, {"product", "USB Receiver"}}));
    tree.AddInterface("1-1.2", "1-1.2:1.0", "03");
    tree.AddInterface("1-1.2", "1-1.2:1.1", "03");
    // The device class is 00, so the kind comes from the one interface, class 08. The serial is
    // put in upper case for the id. The manufacturer is trimmed and then dropped, because the
    // product already begins with it: "SanDisk Ultra", not "SanDisk SanDisk Ultra".
    tree.Add("1-1.10", Device("0781", "5581", 1, 9,
                              {{"bDeviceClass", "00"},
                               {"serial", "4c530001090714111362"},
                               {"manufacturer", " SanDisk "},
                               {"product", "SanDisk Ultra"}}));
    tree.AddInterface("1-1.10", "1-1.10:1.0", "08");
    // A serial with a space is not used in the id and the port path takes its place. With neither
    // manufacturer nor product the name is built from the ids, and the device's own class 0b gives
    // the kind.
    tree.Add("2-3", Device("1050", "0407", 2, 3, {{"serial", "has space"}, {"bDeviceClass", "0b"}}));
    // A comma rules a serial out as well. A manufacturer alone is completed to "Acme USB Device",
    // and a device with no class to go by is a plain "USB Device".
    tree.Add("2-4", Device("abcd", "0001", 2, 4, {{"serial", "ok,comma"}, {"manufacturer", "Acme"}}));
    // The serial is valid UTF-8 but not ASCII, so the id falls back to the port path again. A
    // product alone is the whole name.
    tree.Add("2-5", Device("abcd", "0002", 2, 7, {{"product", "Gadget"}, {"serial", "\xC3\xA9t\xC3\xA9"}}));
    tree.Add("2-6", {{"idVendor", "abcd"}, {"busnum", "2"}, {"devnum", "8"}});  // no product id: unreadable
    tree.Add("2-7", Device("zz", "0001", 2, 9));                                // not a number

    auto devices = platform::rdp::ReadHostUsbDevices(tree.path());

    // The rows run by bus and then device number. Sorting the folder names as text would put
    // 1-1.10 ahead of 1-1.2.
    std::vector<HostUsbDevice> expected{
        {"USB\\VID_046D&PID_C52B\\1-1.2", "Logitech USB Receiver", "USB Composite Device", 0x046D, 0xC52B, 1, 5,
         "1-1.2"},
        {"USB\\VID_0781&PID_5581\\4C530001090714111362", "SanDisk Ultra", "USB Mass Storage Device", 0x0781, 0x5581, 1,
         9, "1-1.10"},
        {"USB\\VID_1050&PID_0407\\2-3", "USB Device (1050:0407)", "USB Smart Card Reader", 0x1050, 0x0407, 2, 3, "2-3"},
        {"USB\\VID_ABCD&PID_0001\\2-4", "Acme USB Device", "USB Device", 0xABCD, 0x0001, 2, 4, "2-4"},
        {"USB\\VID_ABCD&PID_0002\\2-5", "Gadget", "USB Device", 0xABCD, 0x0002, 2, 7, "2-5"},
    };
    // Twelve entries stand in the folder, nine devices and three interface links. The links, two
    // hubs and two devices with unusable ids drop out, which leaves five. Stopping here on a
    // mismatch also keeps the indexing below within bounds.
    ASSERT_EQ(devices.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].PortPath);
        EXPECT_EQ(devices[i], expected[i]);
    }

    EXPECT_EQ(platform::rdp::FindHostUsbDevice(tree.path(), 2, 4)->PortPath, "2-4");
    // The lookup leaves out what the listing leaves out: bus 1, device 2 is the hub 1-1, and it is
    // not found.
    EXPECT_FALSE(platform::rdp::FindHostUsbDevice(tree.path(), 1, 2)) << "a hub";
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(platform::rdp::ReadHostUsbDevices(tree.path() / "absent").empty());
}

// The choice is returned as a pointer into the list passed in, so the cases compare addresses, and
// null means the device stays with the host.
TEST(HostUsbDevices, OnlyNamedDevicesGoAndOnlyDynamicallyWhenPluggedInAgain) {
    // The rows hold instance id, bus, device number and image path. The CD drive has an image and
    // no place on a bus, hence its zeros.
    const std::vector<RedirectedUsbDevice> named{
        {"USB\\VID_0781&PID_5581\\SERIAL", 1, 9, {}},
        {"USB\\VID_046D&PID_C52B\\1-1.2", 1, 5, {}},
        {platform::rdp::SharedCdInstanceId, 0, 0, "/images/label.iso"},
    };
    struct Case {
        const char* what;
        FoundUsbDevice found;
        bool dynamic;
        const RedirectedUsbDevice* chosen;
    };
    // The id has to match first: at 1,9 another device is refused although the address is a named
    // one's and dynamic is on. With the right id, the address decides whether dynamic is needed:
    // 1,9 goes without it, 1,11 only with it. An empty id matches nothing, even at the named
    // address 1,5. The CD drive goes although 65535,2 differs from its listed 0,0.
    const Case cases[] = {
        {"present from the start", {1, 9, "USB\\VID_0781&PID_5581\\SERIAL"}, false, &named[0]},
        {"another device at a named one's freed address", {1, 9, "USB\\VID_FFFF&PID_0001\\X"}, true, nullptr},
        {"a device the configuration does not name", {1, 12, "USB\\VID_1234&PID_0001\\1-4"}, true, nullptr},
        {"a named device plugged in again, dynamic off", {1, 11, "USB\\VID_0781&PID_5581\\SERIAL"}, false, nullptr},
        {"a named device plugged in again, dynamic on", {1, 11, "USB\\VID_0781&PID_5581\\SERIAL"}, true, &named[0]},
        {"a device whose sysfs entry cannot be read", {1, 5, ""}, true, nullptr},
        {"the emulated CD drive", {65535, 2, platform::rdp::SharedCdInstanceId}, false, &named[2]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::rdp::ChooseRedirectedUsbDevice(named, c.dynamic, c.found), c.chosen);
    }
    // Dynamic redirection widens where a named device may appear, not which devices are named, so
    // an empty list gives nothing.
    EXPECT_EQ(platform::rdp::ChooseRedirectedUsbDevice({}, true, {1, 9, "USB\\VID_0781&PID_5581\\SERIAL"}), nullptr);
}

class DeviceSession : public DisplayTest {
protected:
    // The root is set before the control is made and its collection fetched, so whichever of these
    // steps reads the devices finds the three planted here and not the real ones of the computer
    // running the test.
    void SetUp() override {
        tree.Add("1-2", Device("046d", "c52b", 1, 4, {{"manufacturer", "Logitech"}, {"product", "USB Receiver"}}));
        tree.Add("2-1", Device("0781", "5581", 2, 3, {{"serial", "4C53000109"}, {"product", "Ultra"}}));
        tree.Add("2-2", Device("1050", "0407", 2, 6, {{"serial", "Y1"}}));
        platform::rdp::SetHostUsbDevicesRoot(tree.path().string());
        runtimeId = StartMachine("Usb", system);
        MakeHostedControl();
        ASSERT_EQ(control->get_AdvancedSettings(advanced.put()), S_OK);
        ASSERT_EQ(control.as<IMsRdpClientNonScriptable>()->get_DeviceCollection(devices.put()), S_OK);
    }
    // The variable belongs to the whole process and would otherwise outlast the CD test, also when
    // that test stops at a failed assertion.
    void TearDown() override { unsetenv("KIVOTOS_SHARED_CD"); }

    ULONG Count() {
        ULONG count = 0;
        EXPECT_EQ(devices->get_DeviceCount(&count), S_OK);
        return count;
    }

    // As the program applies its configuration's devices; switches from before are cleared first.
    void Select(const std::vector<std::string>& entries) {
        // A failed ASSERT in this helper returns from the helper only; the calling test carries
        // on.
        for (ULONG i = 0, count = Count(); i < count; ++i) {
            winrt::com_ptr<IMsRdpDevice> device;
            ASSERT_EQ(devices->get_DeviceByIndex(i, device.put()), S_OK);
            // The switches stay on the control from one selection to the next, so each device is
            // turned off before the entries are looked at.
            ASSERT_EQ(device->put_RedirectionState(VARIANT_FALSE), S_OK);
            BSTR id = nullptr;
            ASSERT_EQ(device->get_DeviceInstanceId(&id), S_OK);
            // The text is copied out with its stored length and turned into UTF-8, the form of the
            // entries, before the BSTR is freed.
            std::string text = platform::WideToUtf8(std::wstring(id, SysStringLen(id)));
            SysFreeString(id);
            for (const auto& entry : entries) {
                // Only the whole id counts, with no folding of case and no prefixes. An entry that
                // matches no device is passed over silently.
                if (entry != text) continue;
                EXPECT_EQ(device->put_RedirectionState(VARIANT_TRUE), S_OK);
                break;
            }
        }
    }

    // What the screen of an enhanced session is asked to do; the session ends afterwards.
    platform::rdp::ScreenSource Connected() {
        // The checks here are EXPECT because ASSERT needs a function that returns void.
        EXPECT_EQ(ConnectTo(Wide(runtimeId) + L";EnhancedMode=1"), S_OK);
        EXPECT_TRUE(platform::rdp::PumpMessagesUntil([&] { return Status().LoggedOn; }));
        // The source is looked up by the session's window, so it is read while the session is
        // still up.
        auto source = platform::rdp::ScreenSourceOf(Status().Window);
        EXPECT_TRUE(source);
        // The sink keeps the calls of earlier sessions, so the wait below is for one more
        // disconnection than there were, not for the first.
        std::size_t ended = Calls(MsTscAxEventId::OnDisconnected);
        EXPECT_EQ(control->Disconnect(), S_OK);
        EXPECT_TRUE(platform::rdp::PumpMessagesUntil([&] { return Calls(MsTscAxEventId::OnDisconnected) > ended; }));
        return source.value_or(platform::rdp::ScreenSource{});
    }

    std::size_t Calls(DISPID id) const {
        std::size_t count = 0;
        for (const auto& call : sink->calls) count += call.id == id;
        return count;
    }

    SysfsTree tree;
    computetest::TestSystem system;
    std::string runtimeId;
    winrt::com_ptr<IMsRdpClientAdvancedSettings> advanced;
    winrt::com_ptr<IMsRdpDeviceCollection> devices;
};

// The cases share one control, so each sets both switches and the selection afresh and then runs a
// session of its own.
TEST_F(DeviceSession, TheScreenIsHandedExactlyTheNamedDevices) {
    ASSERT_EQ(Count(), 3u);
    struct Case {
        const char* what;
        bool redirectDevices, dynamic;
        std::vector<std::string> entries;
        std::vector<RedirectedUsbDevice> handed;
        // Not simply the dynamic switch: in the last three cases dynamic is on, but no device is
        // handed over and the screen is told false.
        bool handedDynamic;
    };
    // The first case names Y1 before the receiver, yet the receiver at 1,4 is handed over ahead of
    // the device at 2,6: the collection sets the order, not the configuration.
    const Case cases[] = {
        {"two named of three, in the collection's order",
         true,
         false,
         {"USB\\VID_1050&PID_0407\\Y1", "USB\\VID_046D&PID_C52B\\1-2"},
         {{"USB\\VID_046D&PID_C52B\\1-2", 1, 4, {}}, {"USB\\VID_1050&PID_0407\\Y1", 2, 6, {}}},
         false},
        {"dynamic devices on",
         true,
         true,
         {"USB\\VID_0781&PID_5581\\4C53000109"},
         {{"USB\\VID_0781&PID_5581\\4C53000109", 2, 3, {}}},
         true},
        {"compared byte for byte", true, true, {"usb\\vid_0781&pid_5581\\4c53000109", "USB\\VID_0781"}, {}, false},
        {"device redirection off", false, true, {"USB\\VID_046D&PID_C52B\\1-2"}, {}, false},
        {"nothing named", true, true, {}, {}, false},
    };
    auto* nonScriptable = control.as<IMsRdpClientNonScriptable>().get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(advanced->put_RedirectDevices(c.redirectDevices ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        ASSERT_EQ(nonScriptable->put_RedirectDynamicDevices(c.dynamic ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        Select(c.entries);
        auto source = Connected();
        EXPECT_EQ(source.UsbDevices, c.handed);
        EXPECT_EQ(source.DynamicUsbDevices, c.handedDynamic);
    }
}

TEST_F(DeviceSession, TheEmulatedCdDriveIsListedForItsImageAndGoesOnlyWhenNamed) {
    TemporaryFolder images;
    std::ofstream(images / "label.iso") << "image";
    setenv("KIVOTOS_SHARED_CD", (images / "label.iso").c_str(), 1);
    // The collection was filled in SetUp, before the variable was set, so it has to look again to
    // find the drive.
    ASSERT_EQ(devices->RescanDevices(VARIANT_FALSE), S_OK);
    ASSERT_EQ(Count(), 4u);
    winrt::com_ptr<IMsRdpDevice> cd;
    // The drive comes after the three USB devices, at index 3.
    ASSERT_EQ(devices->get_DeviceByIndex(3, cd.put()), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(cd->get_FriendlyName(&name), S_OK);
    EXPECT_EQ(std::wstring(name), L"SPICE CD (label.iso)");
    SysFreeString(name);
    ASSERT_EQ(advanced->put_RedirectDevices(VARIANT_TRUE), S_OK);

    // Being listed is not enough: with only the receiver named, the drive stays out of what the
    // screen is handed.
    Select({"USB\\VID_046D&PID_C52B\\1-2"});
    EXPECT_EQ(Connected().UsbDevices, (std::vector<RedirectedUsbDevice>{{"USB\\VID_046D&PID_C52B\\1-2", 1, 4, {}}}));
    Select({"USB\\VID_2B23&PID_CDCD\\SHARED_CD"});
    // The drive is handed over with the absolute path of its image and zeros for bus and device
    // number.
    EXPECT_EQ(Connected().UsbDevices,
              (std::vector<RedirectedUsbDevice>{
                  {"USB\\VID_2B23&PID_CDCD\\SHARED_CD", 0, 0, fs::absolute(images / "label.iso").string()}}));

    // An image that is not there is not offered.
    setenv("KIVOTOS_SHARED_CD", (images / "missing.iso").c_str(), 1);
    // The rescan reads the variable again, so the drive listed a moment ago goes and the three USB
    // devices remain.
    ASSERT_EQ(devices->RescanDevices(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Count(), 3u);
}

}  // namespace
