// Where a PC keeps its standard serial ports: the I/O bases at which the BIOS puts the UARTs of
// COM1 to COM4. The command line's -COMx names them, the trace and the port list show a port's COM
// number by them, and a system whose serial driver names the ports COM1 to COM4 finds them there.
#ifndef TABURNER_UART_COM_BASES_H
#define TABURNER_UART_COM_BASES_H

namespace platform {

// By COM number; index 0 stands for no standard port.
constexpr unsigned short kComBases[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};

// The COM number (1 to 4) of a standard base address, 0 for any other.
constexpr int ComNumberOfBase(unsigned long base) {
  for (int n = 1; n <= 4; n++) {
    if (kComBases[n] == base) return n;
  }
  return 0;
}

}  // namespace platform

#endif
