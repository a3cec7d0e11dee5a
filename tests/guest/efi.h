/* The few UEFI types, tables and protocols the test guest uses, declared from the UEFI 2.x layouts. */
#ifndef KIVOTOS_GUEST_EFI_H
#define KIVOTOS_GUEST_EFI_H

/* The compiler's own width macros fix these sizes without any library header. Every table offset
   below follows from them, so a type of another width would shift all the members after it. */
typedef __UINT8_TYPE__ UINT8;
typedef __UINT16_TYPE__ UINT16;
typedef __UINT32_TYPE__ UINT32;
typedef __UINT64_TYPE__ UINT64;
typedef __INT32_TYPE__ INT32;
/* UINTN is the machine's natural word in UEFI; fixing it at 64 bits ties these layouts to 64-bit
   firmware. */
typedef __UINT64_TYPE__ UINTN;
typedef UINT16 CHAR16;
typedef UINT8 BOOLEAN;
typedef UINTN EFI_STATUS;
typedef void* EFI_HANDLE;
typedef void* EFI_EVENT;
typedef UINTN EFI_TPL;

/* UEFI on x86-64 passes arguments the Microsoft way, the first in RCX. Without this attribute, a
   compiler that defaults to the System V convention would put it in RDI, and firmware calls would
   read garbage. */
#define EFIAPI __attribute__((ms_abi))

/* The top bit alone marks an error, so EFI_NOT_FOUND is 0x800000000000000E. Warnings are nonzero
   with that bit clear, and EFI_IS_ERROR lets them pass as success. */
#define EFI_ERROR_BIT (1ULL << 63)
#define EFI_SUCCESS 0ULL
#define EFI_BUFFER_TOO_SMALL (EFI_ERROR_BIT | 5)
#define EFI_NOT_FOUND (EFI_ERROR_BIT | 14)
#define EFI_IS_ERROR(s) (((s)&EFI_ERROR_BIT) != 0)

/* The members pack into 4 + 2 + 2 + 8 = 16 bytes with no padding, which is what lets SameGuid
   compare two of them byte by byte. */
typedef struct {
    UINT32 Data1;
    UINT16 Data2;
    UINT16 Data3;
    UINT8 Data4[8];
} EFI_GUID;

/* 8 + 4 * 4 = 24 bytes, so the first service pointer of each table sits at offset 24. */
typedef struct {
    UINT64 Signature;
    UINT32 Revision;
    UINT32 HeaderSize;
    UINT32 CRC32;
    UINT32 Reserved;
} EFI_TABLE_HEADER;

/* Simple Text Output */
typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
/* Firmware fills this structure in, and a call finds its function by position. The untyped members
   hold their slots and can't be dropped or reordered. */
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
    EFI_STATUS(EFIAPI* Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN);
    EFI_STATUS(EFIAPI* OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*);
    void* TestString;
    void* QueryMode;
    void* SetMode;
    EFI_STATUS(EFIAPI* SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN);
    EFI_STATUS(EFIAPI* ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*);
    EFI_STATUS(EFIAPI* SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN);
    EFI_STATUS(EFIAPI* EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN);
    void* Mode;
};

/* Boot services, in table order; the entries this guest never calls stay untyped. */
enum { AllHandles = 0, ByRegisterNotify = 1, ByProtocol = 2 };
enum { AllocateAnyPages = 0 };
enum { EfiLoaderData = 2 };
/* An event with only this flag has no notification function, so CreateEvent takes zeros for the
   level, function and context, and the event is simply waited on. */
#define EVT_TIMER 0x80000000u
enum { TimerCancel = 0, TimerPeriodic = 1, TimerRelative = 2 };

/* Each entry is one 8-byte slot after the header: AllocatePages is the third, at 24 + 2 * 8 = 40.
   Removing an unused entry would send every later call to the wrong service. */
typedef struct {
    EFI_TABLE_HEADER Hdr;
    void* RaiseTPL;
    void* RestoreTPL;
    /* Pages are 4 KiB, so the 256 that FillMemory asks for make 1 MiB. With AllocateAnyPages the
       address in Memory is output only. */
    EFI_STATUS(EFIAPI* AllocatePages)(UINTN Type, UINTN MemoryType, UINTN Pages, UINT64* Memory);
    void* FreePages;
    void* GetMemoryMap;
    void* AllocatePool;
    EFI_STATUS(EFIAPI* FreePool)(void*);
    EFI_STATUS(EFIAPI* CreateEvent)(UINT32 Type, EFI_TPL, void* NotifyFunction, void* NotifyContext, EFI_EVENT*);
    /* The time counts units of 100 ns: 100000 of them are 10 ms. */
    EFI_STATUS(EFIAPI* SetTimer)(EFI_EVENT, UINT32 Type, UINT64 TriggerTime100ns);
    /* Blocks until one event is signalled and stores its position in the array, so the order of
       the events decides what an index means to the caller. */
    EFI_STATUS(EFIAPI* WaitForEvent)(UINTN Count, EFI_EVENT* Events, UINTN* Index);
    void* SignalEvent;
    void* CloseEvent;
    void* CheckEvent;
    void* InstallProtocolInterface;
    void* ReinstallProtocolInterface;
    void* UninstallProtocolInterface;
    void* HandleProtocol;
    void* Reserved;
    void* RegisterProtocolNotify;
    void* LocateHandle;
    void* LocateDevicePath;
    void* InstallConfigurationTable;
    void* LoadImage;
    void* StartImage;
    void* Exit;
    void* UnloadImage;
    void* ExitBootServices;
    void* GetNextMonotonicCount;
    EFI_STATUS(EFIAPI* Stall)(UINTN Microseconds);
    /* A timeout of zero disarms the watchdog. */
    EFI_STATUS(EFIAPI* SetWatchdogTimer)(UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16* Data);
    void* ConnectController;
    /* A null Driver detaches every driver managing the controller, and a null Child covers all its
       children. */
    EFI_STATUS(EFIAPI* DisconnectController)(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child);
    void* OpenProtocol;
    void* CloseProtocol;
    void* OpenProtocolInformation;
    void* ProtocolsPerHandle;
    /* On success the firmware allocates the handle array, and the caller must release it with
       FreePool. */
    EFI_STATUS(EFIAPI* LocateHandleBuffer)
    (UINTN SearchType, const EFI_GUID* Protocol, void* SearchKey, UINTN* Count, EFI_HANDLE** Buffer);
    EFI_STATUS(EFIAPI* LocateProtocol)(const EFI_GUID* Protocol, void* Registration, void** Interface);
} EFI_BOOT_SERVICES;

/* Runtime services, in table order */
#define EFI_VARIABLE_NON_VOLATILE 0x1u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x2u
#define EFI_VARIABLE_RUNTIME_ACCESS 0x4u
enum { EfiResetCold = 0, EfiResetWarm = 1, EfiResetShutdown = 2 };

typedef struct {
    EFI_TABLE_HEADER Hdr;
    void* GetTime;
    void* SetTime;
    void* GetWakeupTime;
    void* SetWakeupTime;
    void* SetVirtualAddressMap;
    void* ConvertPointer;
    /* DataSize carries the buffer's capacity in and the variable's size out, which is how
       CountBoot notices a stored value that isn't 8 bytes long. */
    EFI_STATUS(EFIAPI* GetVariable)
    (const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes, UINTN* DataSize, void* Data);
    void* GetNextVariableName;
    EFI_STATUS(EFIAPI* SetVariable)
    (const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes, UINTN DataSize, const void* Data);
    void* GetNextHighMonotonicCount;
    void(EFIAPI* ResetSystem)(UINT32 Type, EFI_STATUS Status, UINTN DataSize, const void* Data);
} EFI_RUNTIME_SERVICES;

/* FirmwareRevision ends at offset 36; the compiler pads 4 bytes so that ConsoleInHandle lands at
   40, as the firmware has it. */
typedef struct {
    EFI_TABLE_HEADER Hdr;
    CHAR16* FirmwareVendor;
    UINT32 FirmwareRevision;
    EFI_HANDLE ConsoleInHandle;
    void* ConIn;
    EFI_HANDLE ConsoleOutHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
    EFI_HANDLE StandardErrorHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
    EFI_RUNTIME_SERVICES* RuntimeServices;
    EFI_BOOT_SERVICES* BootServices;
    UINTN NumberOfTableEntries;
    struct EFI_CONFIGURATION_TABLE* ConfigurationTable;
} EFI_SYSTEM_TABLE;

typedef struct EFI_CONFIGURATION_TABLE {
    EFI_GUID VendorGuid;
    void* VendorTable;
} EFI_CONFIGURATION_TABLE;

/* SMBIOS entry points, found among the configuration tables */
#define SMBIOS_TABLE_GUID                                                              \
    {                                                                                  \
        0xeb9d2d31, 0x2d88, 0x11d3, { 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } \
    }
#define SMBIOS3_TABLE_GUID                                                             \
    {                                                                                  \
        0xf2fd1544, 0x9794, 0x4a2c, { 0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94 } \
    }

/* Graphics Output */
#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID                                              \
    {                                                                                  \
        0x9042a9de, 0x23dc, 0x4a38, { 0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a } \
    }

typedef struct {
    UINT32 Version;
    UINT32 HorizontalResolution;
    UINT32 VerticalResolution;
    UINT32 PixelFormat;
    UINT32 PixelMasks[4];
    UINT32 PixelsPerScanLine;
} EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

/* The firmware owns this record and updates it on SetMode, so the resolution has to be read after
   the switch. Valid mode numbers run from 0 to MaxMode - 1. */
typedef struct {
    UINT32 MaxMode;
    UINT32 Mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
    UINTN SizeOfInfo;
    UINT64 FrameBufferBase;
    UINTN FrameBufferSize;
} EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE;

/* Blue comes first in memory, so initializers list blue, green, red. */
typedef struct {
    UINT8 Blue;
    UINT8 Green;
    UINT8 Red;
    UINT8 Reserved;
} EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

/* A fill reads just the first pixel of Buffer and ignores the source position and Delta. */
enum { EfiBltVideoFill = 0 };

typedef struct EFI_GRAPHICS_OUTPUT_PROTOCOL EFI_GRAPHICS_OUTPUT_PROTOCOL;
struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
    /* Info is allocated for each successful call and is the caller's to free; ChooseMode does so
       before it acts on the match. */
    EFI_STATUS(EFIAPI* QueryMode)
    (EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 Mode, UINTN* SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
    EFI_STATUS(EFIAPI* SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 Mode);
    EFI_STATUS(EFIAPI* Blt)
    (EFI_GRAPHICS_OUTPUT_PROTOCOL*, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Buffer, UINT32 Operation, UINTN SourceX,
     UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};

/* Serial I/O: only its GUID, to find the firmware's serial terminal and take the port from it */
#define EFI_SERIAL_IO_PROTOCOL_GUID                                                    \
    {                                                                                  \
        0xbb25cf6f, 0xf1d4, 0x11d2, { 0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0xfd } \
    }

#endif
