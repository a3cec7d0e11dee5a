/* COM1 through the 16550's own ports: the guest owns the port once the firmware's terminal lets go. */
#ifndef KIVOTOS_GUEST_UART_H
#define KIVOTOS_GUEST_UART_H

#include "efi.h"

/* Returns 0 when nothing answers at 0x3F8 (no serial device on the machine). */
int UartPresent(void);
/* Sets the port up for polling once the firmware has let go of it. */
void UartTake(void);
void UartWrite(const char* text);
/* Returns the next received byte, or -1 when the receive FIFO is empty. */
int UartRead(void);
/* Returns once the transmitter has shifted out its last byte. */
void UartDrain(void);

#endif
