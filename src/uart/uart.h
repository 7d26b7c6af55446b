// Register offsets and bits of an 8250-family UART (8250, 16450, 16550), from the data sheet.
// Offsets are from the UART's base I/O address. Both the driver and the emulated UART use these.
#ifndef TABURNER_UART_UART_H
#define TABURNER_UART_UART_H

// DLAB clear
#define UART_RX   0   // In:  receiver buffer register (RBR)
#define UART_TX   0   // Out: transmitter holding register (THR)
#define UART_IER  1   // Out: interrupt enable register
#define UART_IER_MSI      0x08  // modem status interrupt
#define UART_IER_RLSI     0x04  // receiver line status interrupt
#define UART_IER_THRI     0x02  // transmitter holding register empty interrupt
#define UART_IER_RDI      0x01  // received data interrupt
// DLAB set
#define UART_DLL  0   // Out: divisor latch, low byte
#define UART_DLM  1   // Out: divisor latch, high byte

#define UART_IIR  2   // In:  interrupt identification register (never accessed by the driver)
#define UART_IIR_NO_INT   0x01  // no interrupt pending
#define UART_FCR  2   // Out: FIFO control register (never accessed by the driver)

#define UART_LCR  3   // Out: line control register
#define UART_LCR_DLAB     0x80  // divisor latch access bit
#define UART_LCR_SBC      0x40  // set break control: hold the transmit line at space
#define UART_LCR_SPAR     0x20  // stick parity
#define UART_LCR_EPAR     0x10  // even parity select
#define UART_LCR_PARITY   0x08  // parity enable
#define UART_LCR_STOP     0x04  // stop bits: 0 = 1, 1 = 1.5 or 2
#define UART_LCR_WLEN8    0x03  // word length: 8 bits

#define UART_MCR  4   // Out: modem control register
#define UART_MCR_LOOP     0x10  // loop-back mode
#define UART_MCR_OUT2     0x08  // OUT2
#define UART_MCR_OUT1     0x04  // OUT1
#define UART_MCR_RTS      0x02  // request to send
#define UART_MCR_DTR      0x01  // data terminal ready

#define UART_LSR  5   // In:  line status register
#define UART_LSR_TEMT     0x40  // transmitter empty: holding and shift register both empty
#define UART_LSR_THRE     0x20  // transmitter holding register empty
#define UART_LSR_BI       0x10  // break interrupt
#define UART_LSR_FE       0x08  // framing error
#define UART_LSR_PE       0x04  // parity error
#define UART_LSR_OE       0x02  // overrun error
#define UART_LSR_DR       0x01  // receiver data ready
#define UART_LSR_ERRORS   0x1E  // OE | PE | FE | BI: cleared by reading LSR

#define UART_MSR  6   // In:  modem status register (never accessed by the driver)

#define UART_SCR  7   // In/Out: scratch register

#define UART_REGISTERS 8  // the UART occupies eight consecutive addresses

#endif
