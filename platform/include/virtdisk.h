#pragma once
// The Virtual Disk API: creating virtual hard disk files.
#include <minwinbase.h>
#include <minwindef.h>

struct VIRTUAL_STORAGE_TYPE {
    ULONG DeviceId;
    GUID VendorId;
};
using PVIRTUAL_STORAGE_TYPE = VIRTUAL_STORAGE_TYPE*;

// With the unknown device the file's extension chooses the format (".vhd" or ".vhdx").
#define VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN 0
#define VIRTUAL_STORAGE_TYPE_DEVICE_VHD 2
#define VIRTUAL_STORAGE_TYPE_DEVICE_VHDX 3

inline constexpr GUID VIRTUAL_STORAGE_TYPE_VENDOR_UNKNOWN = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID VIRTUAL_STORAGE_TYPE_VENDOR_MICROSOFT = {0xEC984AEC,
                                                               0xA0F9,
                                                               0x47E9,
                                                               {0x90, 0x1F, 0x71, 0x41, 0x5A, 0x66, 0x34, 0x5B}};

enum VIRTUAL_DISK_ACCESS_MASK : DWORD {
    VIRTUAL_DISK_ACCESS_NONE = 0x00000000,
};

enum CREATE_VIRTUAL_DISK_FLAG : DWORD {
    CREATE_VIRTUAL_DISK_FLAG_NONE = 0x00000000,
};

enum OPEN_VIRTUAL_DISK_FLAG : DWORD {
    OPEN_VIRTUAL_DISK_FLAG_NONE = 0x00000000,
};

enum CREATE_VIRTUAL_DISK_VERSION {
    CREATE_VIRTUAL_DISK_VERSION_UNSPECIFIED = 0,
    CREATE_VIRTUAL_DISK_VERSION_2 = 2,
};

// Zero in a member means "the default": a new unique id, the format's block and sector
// sizes, no parent and no source.
struct CREATE_VIRTUAL_DISK_PARAMETERS {
    CREATE_VIRTUAL_DISK_VERSION Version;
    union {
        struct {
            GUID UniqueId;
            ULONGLONG MaximumSize;
            ULONG BlockSizeInBytes;
            ULONG SectorSizeInBytes;
            ULONG PhysicalSectorSizeInBytes;
            PCWSTR ParentPath;
            PCWSTR SourcePath;
            OPEN_VIRTUAL_DISK_FLAG OpenFlags;
            VIRTUAL_STORAGE_TYPE ParentVirtualStorageType;
            VIRTUAL_STORAGE_TYPE SourceVirtualStorageType;
            GUID ResiliencyGuid;
        } Version2;
    };
};
using PCREATE_VIRTUAL_DISK_PARAMETERS = CREATE_VIRTUAL_DISK_PARAMETERS*;

// Creates a new virtual hard disk file (never replacing an existing one) and returns a Win32
// error code; on success `handle` receives the disk's handle, closed with CloseHandle.
DWORD CreateVirtualDisk(PVIRTUAL_STORAGE_TYPE virtualStorageType, PCWSTR path,
                        VIRTUAL_DISK_ACCESS_MASK virtualDiskAccessMask, PVOID securityDescriptor,
                        CREATE_VIRTUAL_DISK_FLAG flags, ULONG providerSpecificFlags,
                        PCREATE_VIRTUAL_DISK_PARAMETERS parameters, LPOVERLAPPED overlapped, PHANDLE handle) noexcept;
