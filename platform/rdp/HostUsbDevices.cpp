// The host's USB devices from sysfs, and which of them a session redirects.
#include "rdp/HostUsbDevices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace platform::rdp {

namespace {

namespace fs = std::filesystem;

// Walks a sysfs folder of USB devices, turns each device folder into a record, and decides which
// entry of a session's list a found device stands for. ReadHostUsbDevices sifts the folder names
// and sorts the result, ReadDevice fills one record from attribute files, and the text helpers
// clean and check what those files hold. No state is kept between calls, so a lookup reflects the
// devices present while it runs. ChooseRedirectedUsbDevice reads no files and works only on the
// instance ids and places it is given.
std::string Trimmed(std::string text) {
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    return text;
}

// One attribute file, without its line end; nothing when it is absent or cannot be read (sysfs
// answers some reads with an error while a device goes away).
std::optional<std::string> Attribute(const fs::path& folder, const char* name) {
    std::ifstream file(folder / name, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return Trimmed(std::move(text));
}

// Takes the text only as a whole: a missing or empty attribute, trailing characters or a value
// above limit give nothing. The minus has its own test because strtoul accepts it and wraps: with
// a 64-bit unsigned long, "-FFFFFFFFFFFFFFFF" in base 16 would pass as 1.
std::optional<unsigned long> Number(const std::optional<std::string>& text, int base, unsigned long limit) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    unsigned long value = std::strtoul(text->c_str(), &end, base);
    if (*end != '\0' || value > limit || text->front() == '-') return std::nullopt;
    return value;
}

// Changes only a to z, so the result does not depend on the locale as std::toupper's would.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Windows takes a serial number only when every character is printable ASCII other than a comma;
// with any other it names the instance by the device's place, as we do without a serial.
bool UsableSerial(const std::string& serial) {
    if (serial.empty()) return false;
    return std::all_of(serial.begin(), serial.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // The lower bound is strict, so a space inside the serial refuses it too: "AB 12" fails at
        // 0x20.
        return byte > 0x20 && byte < 0x7F && byte != ',';
    });
}

// The mask limits the text to four digits, which with the terminator fit the buffer: 0x46D gives
// "046D".
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
    return text;
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// Avoids naming the maker twice: with manufacturer "Foo", product "Foo Mouse" stays as it is and
// "Mouse" becomes "Foo Mouse". The ids stand in only when both strings are empty.
std::string DeviceName(const std::string& manufacturer, const std::string& product, unsigned vendor,
                       unsigned productId) {
    if (product.empty() && manufacturer.empty()) return "USB Device (" + Hex4(vendor) + ":" + Hex4(productId) + ")";
    if (manufacturer.empty() || StartsWithIgnoringCase(product, manufacturer)) return product;
    if (product.empty()) return manufacturer + " USB Device";
    return manufacturer + " " + product;
}

const char* ClassDescription(unsigned usbClass) {
    switch (usbClass) {
    case 0x01: return "USB Audio Device";
    case 0x02: return "USB Serial Device";
    case 0x03: return "USB Input Device";
    case 0x07: return "USB Printing Support";
    case 0x08: return "USB Mass Storage Device";
    case 0x0B: return "USB Smart Card Reader";
    case 0x0E: return "USB Video Device";
    default: return "USB Device";
    }
}

// The classes of the device's interfaces: its folders "1-2:1.0", "1-2:1.1", ...
std::vector<unsigned> InterfaceClasses(const fs::path& folder, const std::string& name) {
    std::vector<unsigned> classes;
    std::error_code error;
    // The error code overloads keep a device that goes away during the walk from throwing; the
    // classes gathered until then are returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string child = it->path().filename().string();
        // The colon is part of the match, so for "1-2" the folder "1-2:1.0" counts and "1-2.3"
        // does not.
        if (child.rfind(name + ":", 0) != 0) continue;
        if (auto value = Number(Attribute(it->path(), "bInterfaceClass"), 16, 0xFF))
            classes.push_back(static_cast<unsigned>(*value));
    }
    return classes;
}

std::string Description(unsigned deviceClass, const std::vector<unsigned>& interfaces) {
    // Class 0 and the "miscellaneous" class 0xEF leave the kind to the interfaces.
    if (deviceClass != 0x00 && deviceClass != 0xEF) return ClassDescription(deviceClass);
    // Counts interfaces, not distinct classes: {3, 3} is a composite device, while {3} alone is a
    // "USB Input Device".
    if (interfaces.size() > 1) return "USB Composite Device";
    return ClassDescription(interfaces.empty() ? 0 : interfaces.front());
}

// The four numbers that identify and place the device are required, and failing to read one drops
// it. Class, serial and names have fallbacks, so a device without them is still listed.
std::optional<HostUsbDevice> ReadDevice(const fs::path& folder, const std::string& name) {
    // The ids are read as hexadecimal but bus and address as decimal: "10" is 16 as a product id
    // and 10 as an address. The limits match the fields' widths, so the casts below lose nothing.
    auto vendor = Number(Attribute(folder, "idVendor"), 16, 0xFFFF);
    auto product = Number(Attribute(folder, "idProduct"), 16, 0xFFFF);
    auto bus = Number(Attribute(folder, "busnum"), 10, 0xFFFFFFFF);
    auto address = Number(Attribute(folder, "devnum"), 10, 0xFFFFFFFF);
    if (!vendor || !product || !bus || !address) return std::nullopt;
    auto deviceClass = Number(Attribute(folder, "bDeviceClass"), 16, 0xFF).value_or(0);
    // A hub carries other devices; the guest gets devices, never the hub they hang on.
    if (deviceClass == 0x09) return std::nullopt;

    HostUsbDevice device;
    device.VendorId = static_cast<std::uint16_t>(*vendor);
    device.ProductId = static_cast<std::uint16_t>(*product);
    device.Bus = static_cast<std::uint32_t>(*bus);
    device.Address = static_cast<std::uint32_t>(*address);
    device.PortPath = name;
    std::string serial = Attribute(folder, "serial").value_or("");
    // Upper case is applied after the choice between serial and port name, so serials differing
    // only in ASCII case give the same id.
    device.InstanceId = "USB\\VID_" + Hex4(device.VendorId) + "&PID_" + Hex4(device.ProductId) + "\\" +
                        Upper(UsableSerial(serial) ? serial : name);
    device.Name = DeviceName(Attribute(folder, "manufacturer").value_or(""), Attribute(folder, "product").value_or(""),
                             device.VendorId, device.ProductId);
    device.Description = Description(static_cast<unsigned>(deviceClass), InterfaceClasses(folder, name));
    return device;
}

// "1-2.10" after "1-2.9": the bus, then each port along the way, as numbers.
std::vector<unsigned long> PortOrder(const HostUsbDevice& device) {
    // Vectors compare number by number, and a shorter one that matches so far comes first: "1-2"
    // gives {1, 2}, "1-2.9" {1, 2, 9} and "1-2.10" {1, 2, 10}, in that order.
    std::vector<unsigned long> order{device.Bus};
    const std::string& path = device.PortPath;
    auto dash = path.find('-');
    // A path without a dash starts at its own end, so the loop is skipped and the bus alone
    // decides.
    for (std::size_t at = dash == std::string::npos ? path.size() : dash + 1; at < path.size();) {
        std::size_t next = path.find('.', at);
        if (next == std::string::npos) next = path.size();
        order.push_back(std::strtoul(path.substr(at, next - at).c_str(), nullptr, 10));
        at = next + 1;
    }
    return order;
}

}  // namespace

std::vector<HostUsbDevice> ReadHostUsbDevices(const fs::path& root) {
    std::vector<HostUsbDevice> devices;
    std::error_code error;
    // A root that is missing or cannot be opened sets the error, which ends the loop at once and
    // yields an empty list.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        // "usb1" is a bus's root hub; "1-2:1.0" an interface of device "1-2".
        if (name.rfind("usb", 0) == 0 || name.find(':') != std::string::npos) continue;
        if (auto device = ReadDevice(it->path(), name)) devices.push_back(std::move(*device));
    }
    // Directory iteration has no promised order, so the sort is what keeps the list steady from
    // one read to the next.
    std::sort(devices.begin(), devices.end(),
              [](const HostUsbDevice& a, const HostUsbDevice& b) { return PortOrder(a) < PortOrder(b); });
    return devices;
}

// Reads the whole folder again on each call, since an address can pass to another device after an
// unplugging.
std::optional<HostUsbDevice> FindHostUsbDevice(const fs::path& root, std::uint32_t bus, std::uint32_t address) {
    for (auto& device : ReadHostUsbDevices(root))
        if (device.Bus == bus && device.Address == address) return std::move(device);
    return std::nullopt;
}

std::string SharedCdImageFromEnvironment() {
    const char* image = std::getenv("KIVOTOS_SHARED_CD");
    if (!image || !*image) return {};
    std::error_code error;
    if (!fs::is_regular_file(image, error)) {
        std::fprintf(stderr, "kivotos: KIVOTOS_SHARED_CD names no image file: %s\n", image);
        return {};
    }
    // A relative path is resolved against the working directory of this moment, so later use does
    // not depend on it. If that fails, the empty result means no image.
    return fs::absolute(image, error).string();
}

// An entry at the same place beats an earlier one with the same id elsewhere: with entries at 1/5
// and 1/7 and the device found at 1/7, the first is only remembered and the second returned. The
// result points into redirected, so it lasts only as long as that vector is left unchanged.
const RedirectedUsbDevice* ChooseRedirectedUsbDevice(const std::vector<RedirectedUsbDevice>& redirected, bool dynamic,
                                                     const FoundUsbDevice& found) {
    // Without this test an unread id would equal an entry whose id is empty as well.
    if (found.InstanceId.empty()) return nullptr;
    const RedirectedUsbDevice* again = nullptr;
    for (const auto& entry : redirected) {
        if (entry.InstanceId != found.InstanceId) continue;
        // The emulated drive is made for the session only when it is named.
        if (!entry.SharedCdImage.empty()) return &entry;
        if (entry.Bus == found.Bus && entry.Address == found.Address) return &entry;
        if (!again) again = &entry;
    }
    return dynamic ? again : nullptr;
}

}  // namespace platform::rdp
