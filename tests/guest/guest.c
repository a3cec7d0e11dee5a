/* The Kivotos test guest: a UEFI application that counts its boots, draws a known pattern and answers on COM1. */
#include "efi.h"
#include "uart.h"

static EFI_SYSTEM_TABLE *System;

/* The compiler may emit calls to these for struct copies and zeroing. */
void *memset(void *target, int value, UINTN size)
{
    UINT8 *bytes = target;
    while (size-- != 0) {
        *bytes++ = (UINT8)value;
    }
    return target;
}

void *memcpy(void *target, const void *source, UINTN size)
{
    UINT8 *to = target;
    const UINT8 *from = source;
    while (size-- != 0) {
        *to++ = *from++;
    }
    return target;
}

/* A short ASCII line assembled piece by piece; it never overflows, it truncates. */
typedef struct {
    char text[96];
    UINTN length;
} Line;

static void LineAdd(Line *line, const char *text)
{
    while (*text != '\0' && line->length + 1 < sizeof line->text) {
        line->text[line->length++] = *text++;
    }
    line->text[line->length] = '\0';
}

static void LineAddNumber(Line *line, UINT64 value)
{
    char digits[21];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char reversed[21];
    for (int i = 0; i < count; ++i) {
        reversed[i] = digits[count - 1 - i];
    }
    reversed[count] = '\0';
    LineAdd(line, reversed);
}

static void SerialLine(const Line *line)
{
    UartWrite(line->text);
    UartWrite("\r\n");
}

static void ScreenText(const Line *line)
{
    CHAR16 wide[sizeof line->text];
    UINTN i = 0;
    for (; i < line->length; ++i) {
        wide[i] = (CHAR16)(UINT8)line->text[i];
    }
    wide[i] = 0;
    System->ConOut->OutputString(System->ConOut, wide);
}

/* The firmware's terminal driver polls COM1 for console input and would eat our commands; stopping it
   on every Serial I/O handle leaves the port to us and the text console to the screen alone. */
static void TakeSerialPort(void)
{
    static const EFI_GUID serialIo = EFI_SERIAL_IO_PROTOCOL_GUID;
    UINTN count = 0;
    EFI_HANDLE *handles = 0;
    if (EFI_IS_ERROR(System->BootServices->LocateHandleBuffer(ByProtocol, &serialIo, 0, &count, &handles))) {
        return;
    }
    for (UINTN i = 0; i < count; ++i) {
        System->BootServices->DisconnectController(handles[i], 0, 0);
    }
    System->BootServices->FreePool(handles);
    UartTake();
}

/* Kept in the firmware's non-volatile store, so it shows whether the variable store survived. */
static UINT64 CountBoot(void)
{
    static const EFI_GUID vendor = { 0x6b1c0f0e, 0x4a5d, 0x4e0b, { 0x9b, 0x57, 0x4b, 0x49, 0x56, 0x4f, 0x54, 0x53 } };
    static const CHAR16 name[] = u"KivotosBootCount";
    UINT64 boots = 0;
    UINTN size = sizeof boots;
    UINT32 attributes = 0;
    EFI_STATUS status = System->RuntimeServices->GetVariable(name, &vendor, &attributes, &size, &boots);
    if (EFI_IS_ERROR(status) || size != sizeof boots) {
        boots = 0;
    }
    ++boots;
    System->RuntimeServices->SetVariable(
        name, &vendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
        sizeof boots, &boots);
    return boots;
}

enum { WantedWidth = 1024, WantedHeight = 768 };

static EFI_GRAPHICS_OUTPUT_PROTOCOL *FindGraphics(void)
{
    static const EFI_GUID gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
    void *interface = 0;
    if (EFI_IS_ERROR(System->BootServices->LocateProtocol(&gop, 0, &interface))) {
        return 0;
    }
    return interface;
}

static void ChooseMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *graphics)
{
    for (UINT32 mode = 0; mode < graphics->Mode->MaxMode; ++mode) {
        UINTN size = 0;
        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = 0;
        if (EFI_IS_ERROR(graphics->QueryMode(graphics, mode, &size, &info))) {
            continue;
        }
        int wanted = info->HorizontalResolution == WantedWidth && info->VerticalResolution == WantedHeight;
        System->BootServices->FreePool(info);
        if (wanted) {
            if (graphics->Mode->Mode != mode) {
                graphics->SetMode(graphics, mode);
            }
            return;
        }
    }
}

static void FillRectangle(EFI_GRAPHICS_OUTPUT_PROTOCOL *graphics, UINT8 red, UINT8 green, UINT8 blue, UINTN x, UINTN y,
                 UINTN width, UINTN height)
{
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel = { blue, green, red, 0 };
    graphics->Blt(graphics, &pixel, EfiBltVideoFill, 0, 0, x, y, width, height, 0);
}

/* A black band over the top quarter, where the firmware's text console puts the line, then four equal
   vertical bars over the rest: red, green, blue, white. */
static void DrawPattern(EFI_GRAPHICS_OUTPUT_PROTOCOL *graphics)
{
    static const UINT8 bars[4][3] = { { 0xFF, 0, 0 }, { 0, 0xFF, 0 }, { 0, 0, 0xFF }, { 0xFF, 0xFF, 0xFF } };
    UINTN width = graphics->Mode->Info->HorizontalResolution;
    UINTN height = graphics->Mode->Info->VerticalResolution;
    UINTN band = height / 4;
    FillRectangle(graphics, 0, 0, 0, 0, 0, width, band);
    for (UINTN i = 0; i < 4; ++i) {
        UINTN left = i * width / 4;
        UINTN right = (i + 1) * width / 4;
        FillRectangle(graphics, bars[i][0], bars[i][1], bars[i][2], left, band, right - left, height - band);
    }
}

static void ShowScreen(void)
{
    EFI_GRAPHICS_OUTPUT_PROTOCOL *graphics = FindGraphics();
    Line line = { { 0 }, 0 };
    LineAdd(&line, "KIVOTOS GUEST MODE ");
    if (graphics == 0) {
        LineAdd(&line, "none");
    } else {
        ChooseMode(graphics);
        DrawPattern(graphics);
        LineAddNumber(&line, graphics->Mode->Info->HorizontalResolution);
        LineAdd(&line, "x");
        LineAddNumber(&line, graphics->Mode->Info->VerticalResolution);
    }
    SerialLine(&line);
}

static int SameGuid(const EFI_GUID *a, const EFI_GUID *b)
{
    const UINT8 *x = (const UINT8 *)a;
    const UINT8 *y = (const UINT8 *)b;
    for (UINTN i = 0; i < sizeof *a; ++i) {
        if (x[i] != y[i]) {
            return 0;
        }
    }
    return 1;
}

/* Start and size of the SMBIOS structure table, from the 3.0 entry point or else the 2.x one. */
static const UINT8 *FindSmbios(UINTN *size)
{
    static const EFI_GUID smbios3 = SMBIOS3_TABLE_GUID;
    static const EFI_GUID smbios2 = SMBIOS_TABLE_GUID;
    const UINT8 *table = 0;
    for (UINTN i = 0; i < System->NumberOfTableEntries; ++i) {
        const EFI_CONFIGURATION_TABLE *entry = &System->ConfigurationTable[i];
        const UINT8 *point = entry->VendorTable;
        if (SameGuid(&entry->VendorGuid, &smbios3)) {
            *size = *(const UINT32 *)(point + 0x0C);
            return (const UINT8 *)(UINTN) * (const UINT64 *)(point + 0x10);
        }
        if (SameGuid(&entry->VendorGuid, &smbios2)) {
            *size = *(const UINT16 *)(point + 0x16);
            table = (const UINT8 *)(UINTN) * (const UINT32 *)(point + 0x18);
        }
    }
    return table;
}

/* String number `index` (1-based) of the structure at `structure`; "" when absent. */
static const char *SmbiosString(const UINT8 *structure, UINT8 index)
{
    const char *text = (const char *)structure + structure[1];
    if (index == 0) {
        return "";
    }
    while (--index != 0) {
        while (*text != '\0') {
            ++text;
        }
        ++text;
        if (*text == '\0') {
            return "";
        }
    }
    return text;
}

/* The system information (type 1) strings the host set: manufacturer, product and serial number. */
static void DescribeSystem(Line *line)
{
    UINTN size = 0;
    const UINT8 *at = FindSmbios(&size);
    const UINT8 *end = at + size;
    while (at != 0 && at + 4 <= end && at[0] != 127) {
        if (at[0] == 1 && at[1] >= 8) {
            LineAdd(line, SmbiosString(at, at[4]));
            LineAdd(line, "|");
            LineAdd(line, SmbiosString(at, at[5]));
            LineAdd(line, "|");
            LineAdd(line, SmbiosString(at, at[7]));
            return;
        }
        const UINT8 *next = at + at[1];
        while (next + 1 < end && (next[0] != 0 || next[1] != 0)) {
            ++next;
        }
        at = next + 2;
    }
    LineAdd(line, "none");
}

/* Fills up to `mebibytes` MiB of newly allocated memory with bytes that do not compress, so that a saved state
   has that much real content to carry; returns how many MiB it filled. */
static UINT64 FillMemory(UINT64 mebibytes)
{
    static UINT64 seed = 0x9E3779B97F4A7C15ull;
    UINT64 filled = 0;
    for (; filled < mebibytes; ++filled) {
        UINT64 address = 0;
        if (EFI_IS_ERROR(System->BootServices->AllocatePages(AllocateAnyPages, EfiLoaderData, 256, &address))) {
            break;
        }
        volatile UINT64 *words = (volatile UINT64 *)(UINTN)address;
        for (UINTN i = 0; i < (1u << 20) / sizeof(UINT64); ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            words[i] = seed;
        }
    }
    return filled;
}

static UINT64 ParseNumber(const char *text)
{
    UINT64 value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (UINT64)(*text - '0');
    }
    return *text == '\0' ? value : 0;
}

static int StartsWith(const char *text, const char *prefix)
{
    while (*prefix != '\0' && *text == *prefix) {
        ++text;
        ++prefix;
    }
    return *prefix == '\0';
}

static int Same(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static UINT64 Boots;
static volatile UINT64 Count;

static void Answer(const char *command)
{
    Line line = { { 0 }, 0 };
    if (Same(command, "count")) {
        LineAdd(&line, "COUNT ");
        LineAddNumber(&line, Count);
    } else if (Same(command, "boot")) {
        LineAdd(&line, "BOOT ");
        LineAddNumber(&line, Boots);
    } else if (Same(command, "smbios")) {
        LineAdd(&line, "SMBIOS ");
        DescribeSystem(&line);
    } else if (StartsWith(command, "fill ") && ParseNumber(command + 5) != 0) {
        LineAdd(&line, "FILLED ");
        LineAddNumber(&line, FillMemory(ParseNumber(command + 5)));
    } else if (Same(command, "poweroff")) {
        LineAdd(&line, "POWEROFF");
        SerialLine(&line);
        UartDrain();
        System->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, 0);
        return;
    } else {
        LineAdd(&line, "ERROR unknown command");
    }
    SerialLine(&line);
}

/* Collects bytes into lines; an over-long line is dropped whole and answered as unknown. */
typedef struct {
    char text[64];
    UINTN length;
    int overflow;
} Command;

static void Receive(Command *command, int byte)
{
    if (byte == '\r' || byte == '\n') {
        if (command->overflow) {
            Answer("");
        } else if (command->length != 0) {
            command->text[command->length] = '\0';
            Answer(command->text);
        }
        command->length = 0;
        command->overflow = 0;
        return;
    }
    if (command->length + 1 < sizeof command->text) {
        command->text[command->length++] = (char)byte;
    } else {
        command->overflow = 1;
    }
}

EFI_STATUS EFIAPI efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *system)
{
    (void)image;
    System = system;
    /* The boot manager arms a five-minute watchdog for every boot option; this guest runs for as long as it is let. */
    System->BootServices->SetWatchdogTimer(0, 0, 0, 0);
    TakeSerialPort();
    Boots = CountBoot();

    ShowScreen();
    Line ready = { { 0 }, 0 };
    LineAdd(&ready, "KIVOTOS GUEST READY boot=");
    LineAddNumber(&ready, Boots);
    System->ConOut->EnableCursor(System->ConOut, 0);
    System->ConOut->SetAttribute(System->ConOut, 0x0F);
    System->ConOut->SetCursorPosition(System->ConOut, 0, 0);
    ScreenText(&ready);
    SerialLine(&ready);

    /* Both timers run on the machine's virtual clock, so a paused machine stops the count and a restored one
       goes on from the saved value. Waiting (not spinning) lets the firmware halt the CPU between ticks. */
    EFI_EVENT events[2];
    System->BootServices->CreateEvent(EVT_TIMER, 0, 0, 0, &events[0]);
    System->BootServices->CreateEvent(EVT_TIMER, 0, 0, 0, &events[1]);
    System->BootServices->SetTimer(events[0], TimerPeriodic, 1000000); /* 100 ms */
    System->BootServices->SetTimer(events[1], TimerPeriodic, 100000);  /* 10 ms: poll the port */
    Command command = { { 0 }, 0, 0 };
    for (;;) {
        UINTN index = 0;
        System->BootServices->WaitForEvent(2, events, &index);
        if (index == 0) {
            ++Count;
        }
        for (int byte = UartRead(); byte >= 0; byte = UartRead()) {
            Receive(&command, byte);
        }
    }
}
