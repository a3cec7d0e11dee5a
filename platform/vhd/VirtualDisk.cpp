// CreateVirtualDisk: checks the request as the disk service does, then writes a new
// dynamically expanding VHD or VHDX image.
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include <combaseapi.h>
#include <stringapiset.h>
#include <virtdisk.h>
#include <winerror.h>

#include "kernel/KernelObject.h"
#include "vhd/NewImageFile.h"
#include "vhd/VhdImage.h"
#include "vhd/VhdxImage.h"

namespace platform::vhd {

namespace {

// Turns a creation request into an image file on the host and a handle that keeps it open. Create
// refuses bad arguments first, converts the path, settles the format, and lets PrepareVhd or
// PrepareVhdx check the sizes and fill in defaults. Only after all of that does it start the
// image, write it, publish it and pass the descriptor to a VirtualDisk object. Checks report
// failure by returning a Win32 code, while later steps may throw; CreateVirtualDisk turns whatever
// is thrown into a code at the API boundary.
enum class DiskFormat { Vhd, Vhdx };

// The handle keeps the new image open, as the disk service's handle does.
class VirtualDisk final : public KernelObject {
public:
    // The descriptor is closed with the last reference to the object. The test skips an object
    // that never adopted one, as when writing the image throws.
    ~VirtualDisk() override {
        if (descriptor_ >= 0) close(descriptor_);
    }
    // Takes ownership of the descriptor. An earlier one is not closed here, so call this once per
    // object.
    void Adopt(int descriptor) noexcept { descriptor_ = descriptor; }

private:
    int descriptor_ = -1;
};

constexpr GUID NoGuid = VIRTUAL_STORAGE_TYPE_VENDOR_UNKNOWN;

// Null and the empty string both count as "no path given".
bool IsPresent(PCWSTR text) { return text && *text; }

// Folds only A to Z in `text`, so the result does not depend on the locale. `lowerCase` is
// compared as it stands and must already be in lower case.
bool EqualsIgnoringCase(std::wstring_view text, std::wstring_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != lowerCase[i]) return false;
    }
    return true;
}

std::optional<DiskFormat> FormatOfName(std::wstring_view path) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name. Cutting the directories off first keeps a dot in one of them from counting:
    // "/a.vhd/disk" has no extension.
    std::wstring_view name = path.substr(path.find_last_of(L'/') + 1);
    auto dot = name.find_last_of(L'.');
    if (dot == std::wstring_view::npos) return std::nullopt;
    std::wstring_view extension = name.substr(dot);
    if (EqualsIgnoringCase(extension, L".vhd")) return DiskFormat::Vhd;
    if (EqualsIgnoringCase(extension, L".vhdx")) return DiskFormat::Vhdx;
    return std::nullopt;
}

// The extension decides the format of a file opened without a storage type, so a named
// type must agree with it.
DWORD ChooseFormat(const VIRTUAL_STORAGE_TYPE& type, std::wstring_view path, DiskFormat& format) {
    // An all-unknown vendor leaves the choice open; any vendor other than that and Microsoft has
    // no provider here.
    if (!(type.VendorId == NoGuid) && !(type.VendorId == VIRTUAL_STORAGE_TYPE_VENDOR_MICROSOFT))
        return ERROR_VIRTDISK_PROVIDER_NOT_FOUND;
    auto named = FormatOfName(path);
    switch (type.DeviceId) {
    case VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN:
        // With no device named, the extension is the only evidence of the format, so a name such
        // as "disk.img" cannot be resolved.
        if (!named) return ERROR_VIRTDISK_PROVIDER_NOT_FOUND;
        format = *named;
        return ERROR_SUCCESS;
    case VIRTUAL_STORAGE_TYPE_DEVICE_VHD:
    case VIRTUAL_STORAGE_TYPE_DEVICE_VHDX:
        format = type.DeviceId == VIRTUAL_STORAGE_TYPE_DEVICE_VHD ? DiskFormat::Vhd : DiskFormat::Vhdx;
        // An empty optional never equals a value, so a missing or foreign extension is refused
        // just like the wrong one: "disk.img" with the VHD device gives ERROR_INVALID_PARAMETER.
        return named == format ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// Wide path to the host's UTF-8 name; the extended-length prefix has no meaning here.
DWORD HostPath(std::wstring_view path, std::string& hostPath) {
    // `path` is a view passed by value, so dropping the prefix does not change the caller's view.
    if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    // The first call only measures. WC_ERR_INVALID_CHARS makes it fail on text that has no valid
    // UTF-8 form, instead of substituting characters and naming a different file. The length is
    // passed explicitly, so no terminator is counted.
    int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), nullptr,
                                     0, nullptr, nullptr);
    if (length <= 0) return ERROR_INVALID_NAME;
    hostPath.resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), hostPath.data(),
                        length, nullptr, nullptr);
    return ERROR_SUCCESS;
}

// Clearing the lowest set bit of a power of two leaves zero: 8 & 7 is 0, but 12 & 11 is 8. Zero is
// ruled out separately.
bool IsPowerOfTwo(std::uint64_t value) { return value && (value & (value - 1)) == 0; }

// Rounds up to a multiple of `unit`, which must not be zero: 1,000,000 with unit 512 becomes 1954
// * 512 = 1,000,448.
std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

GUID NewGuid() {
    GUID guid{};
    CoCreateGuid(&guid);
    return guid;
}

// The all-unknown GUID means that the caller gave no identity.
GUID GivenOrNewGuid(const GUID& given) { return given == NoGuid ? NewGuid() : given; }

std::uint32_t SecondsSince2000() {
    using namespace std::chrono;
    // Seconds from the Unix epoch to 2000-01-01 UTC. One day later the clock reads 946,771,200,
    // which gives 86,400.
    constexpr seconds epoch2000{946'684'800};
    auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()) - epoch2000;
    // A clock set before 2000 yields 0, since a negative count would wrap to a huge unsigned
    // value.
    return now.count() < 0 ? 0 : static_cast<std::uint32_t>(now.count());
}

// The maximum size is rounded up to whole logical sectors, as the disk service does; a size
// that is already a multiple is kept exactly. Zero or more than the format holds is refused.
DWORD PrepareVhd(const CREATE_VIRTUAL_DISK_PARAMETERS& parameters, DynamicVhd& disk) {
    const auto& given = parameters.Version2;
    if (given.MaximumSize == 0 || given.MaximumSize > VhdMaximumSize) return ERROR_INVALID_PARAMETER;
    // Zero asks for the default; apart from that only 2 MiB and 512 KiB blocks are accepted.
    if (given.BlockSizeInBytes != 0 && given.BlockSizeInBytes != VhdDefaultBlockSize &&
        given.BlockSizeInBytes != 512 * 1024)
        return ERROR_INVALID_PARAMETER;
    if ((given.SectorSizeInBytes != 0 && given.SectorSizeInBytes != VhdSectorSize) ||
        (given.PhysicalSectorSizeInBytes != 0 && given.PhysicalSectorSizeInBytes != VhdSectorSize))
        return ERROR_INVALID_PARAMETER;
    // The limit is itself a whole number of sectors, so rounding an accepted size cannot carry it
    // past VhdMaximumSize.
    disk.size = RoundUp(given.MaximumSize, VhdSectorSize);
    disk.blockSize = given.BlockSizeInBytes ? given.BlockSizeInBytes : VhdDefaultBlockSize;
    disk.uniqueId = GivenOrNewGuid(given.UniqueId);
    disk.timestamp = SecondsSince2000();
    return ERROR_SUCCESS;
}

// Checks the request against the VHDX limits and fills `disk`, which is left untouched when a
// check fails. Zero in a size field other than MaximumSize selects the default.
DWORD PrepareVhdx(const CREATE_VIRTUAL_DISK_PARAMETERS& parameters, DynamicVhdx& disk) {
    const auto& given = parameters.Version2;
    auto isSectorSize = [](ULONG size) { return size == 0 || size == 512 || size == 4096; };
    if (!isSectorSize(given.SectorSizeInBytes) || !isSectorSize(given.PhysicalSectorSizeInBytes))
        return ERROR_INVALID_PARAMETER;
    if (given.BlockSizeInBytes != 0 &&
        (!IsPowerOfTwo(given.BlockSizeInBytes) || given.BlockSizeInBytes < VhdxMinimumBlockSize ||
         given.BlockSizeInBytes > VhdxMaximumBlockSize))
        return ERROR_INVALID_PARAMETER;
    if (given.MaximumSize == 0 || given.MaximumSize > VhdxMaximumSize) return ERROR_INVALID_PARAMETER;
    disk.logicalSectorSize = given.SectorSizeInBytes ? given.SectorSizeInBytes : VhdxDefaultLogicalSectorSize;
    disk.physicalSectorSize = given.PhysicalSectorSizeInBytes ? given.PhysicalSectorSizeInBytes
                                                              : VhdxDefaultPhysicalSectorSize;
    // The logical sector size must be settled before this line, because it is the rounding unit:
    // 1,000,000 bytes become 1,000,448 with 512-byte sectors but 1,003,520 with 4096-byte ones.
    disk.size = RoundUp(given.MaximumSize, disk.logicalSectorSize);
    disk.blockSize = given.BlockSizeInBytes ? given.BlockSizeInBytes : VhdxDefaultBlockSize;
    disk.diskId = GivenOrNewGuid(given.UniqueId);
    // These two ids are new for every image; only the disk id can come from the caller.
    disk.fileWriteId = NewGuid();
    disk.dataWriteId = NewGuid();
    return ERROR_SUCCESS;
}

DWORD Create(PVIRTUAL_STORAGE_TYPE type, PCWSTR path, VIRTUAL_DISK_ACCESS_MASK access, PVOID securityDescriptor,
             CREATE_VIRTUAL_DISK_FLAG flags, ULONG providerSpecificFlags,
             const CREATE_VIRTUAL_DISK_PARAMETERS* parameters, LPOVERLAPPED overlapped, PHANDLE handle) {
    if (!type || !path || !parameters || !handle) return ERROR_INVALID_PARAMETER;
    // Version selects the union member, so it has to be checked before Version2 is read.
    if (parameters->Version != CREATE_VIRTUAL_DISK_VERSION_2) return ERROR_INVALID_PARAMETER;
    // With these parameters the access mask must be none, and only a dynamic disk is made.
    if (access != VIRTUAL_DISK_ACCESS_NONE || flags != CREATE_VIRTUAL_DISK_FLAG_NONE || providerSpecificFlags != 0)
        return ERROR_INVALID_PARAMETER;
    const auto& given = parameters->Version2;
    if (given.OpenFlags != OPEN_VIRTUAL_DISK_FLAG_NONE) return ERROR_INVALID_PARAMETER;
    // Not offered by this host: applying a security descriptor, asynchronous creation, and
    // disks made from a parent or a source. Refused rather than silently ignored.
    if (securityDescriptor || overlapped || IsPresent(given.ParentPath) || IsPresent(given.SourcePath))
        return ERROR_NOT_SUPPORTED;

    std::wstring_view widePath = path;
    std::string hostPath;
    if (DWORD result = HostPath(widePath, hostPath)) return result;
    DiskFormat format{};
    if (DWORD result = ChooseFormat(*type, widePath, format)) return result;

    DynamicVhd vhd{};
    DynamicVhdx vhdx{};
    if (DWORD result = format == DiskFormat::Vhd ? PrepareVhd(*parameters, vhd) : PrepareVhdx(*parameters, vhdx))
        return result;

    // Allocated before the image is begun, so that running out of memory here leaves no file
    // behind.
    auto disk = std::make_shared<VirtualDisk>();
    NewImageFile file(std::move(hostPath));
    if (format == DiskFormat::Vhd)
        WriteDynamicVhd(file, vhd);
    else
        WriteDynamicVhdx(file, vhdx);
    // Once adopted, the descriptor belongs to the object and is closed even if InsertHandle
    // throws.
    disk->Adopt(file.Publish());
    *handle = InsertHandle(std::move(disk));
    return ERROR_SUCCESS;
}

}  // namespace

}  // namespace platform::vhd

DWORD CreateVirtualDisk(PVIRTUAL_STORAGE_TYPE virtualStorageType, PCWSTR path,
                        VIRTUAL_DISK_ACCESS_MASK virtualDiskAccessMask, PVOID securityDescriptor,
                        CREATE_VIRTUAL_DISK_FLAG flags, ULONG providerSpecificFlags,
                        PCREATE_VIRTUAL_DISK_PARAMETERS parameters, LPOVERLAPPED overlapped, PHANDLE handle) noexcept {
    // Cleared before anything can fail, so a caller never finds a stale handle after an error.
    if (handle) *handle = nullptr;
    try {
        return platform::vhd::Create(virtualStorageType, path, virtualDiskAccessMask, securityDescriptor, flags,
                                     providerSpecificFlags, parameters, overlapped, handle);
    } catch (const platform::ServiceFailure& error) {
        // A failure that carries its own code keeps it; the handlers below cover the rest, since
        // no exception may leave a noexcept function.
        return error.Win32Code();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_FUNCTION_FAILED;
    }
}
