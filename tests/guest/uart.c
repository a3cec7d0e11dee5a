/* Polled 16550 at 0x3F8: no interrupts, the firmware's line settings kept as they are. */
#include "uart.h"

enum { Com1 = 0x3F8, Data = 0, FifoControl = 2, LineStatus = 5 };
enum { DataReady = 0x01, HoldingEmpty = 0x20, TransmitterEmpty = 0x40 };

static UINT8 In(UINT16 port)
{
    UINT8 value;
    __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

static void Out(UINT16 port, UINT8 value)
{
    __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

int UartPresent(void)
{
    /* A floating ISA bus reads all ones. */
    return In(Com1 + LineStatus) != 0xFF;
}

void UartTake(void)
{
    /* QEMU hands the port no more bytes at once than the receive trigger level, which the firmware leaves at
       one: polled every 10 ms, input crawled at ~130 bytes a second. FIFOs on, both cleared, trigger at 14. */
    if (UartPresent()) {
        Out(Com1 + FifoControl, 0xC7);
    }
}

static void WriteByte(UINT8 byte)
{
    while ((In(Com1 + LineStatus) & HoldingEmpty) == 0) {
    }
    Out(Com1 + Data, byte);
}

void UartWrite(const char *text)
{
    if (!UartPresent()) {
        return;
    }
    for (; *text != '\0'; ++text) {
        WriteByte((UINT8)*text);
    }
}

int UartRead(void)
{
    if (!UartPresent() || (In(Com1 + LineStatus) & DataReady) == 0) {
        return -1;
    }
    return In(Com1 + Data);
}

void UartDrain(void)
{
    while (UartPresent() && (In(Com1 + LineStatus) & TransmitterEmpty) == 0) {
    }
}
