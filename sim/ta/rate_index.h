// The simulated TA's rates, by the rate index of the 'B' command (1 = 300 bit/s ... 10 = 115200
// bit/s), and what a rate index means on a 1.8432 MHz UART.
//
// The simulator keeps this table for itself and never takes the program's: a wrong rate in the
// program must show as a TA that does not understand it.
#ifndef TABURNER_SIM_RATE_INDEX_H
#define TABURNER_SIM_RATE_INDEX_H

#include <cstdint>

namespace sim {

// Bits per second of a rate index (1..10); 0 for an index outside the table.
long BitsPerSecond(int rate_index);
// The divisor of a 1.8432 MHz UART for a rate index; 0 for an index outside the table.
std::uint16_t DivisorOfRateIndex(int rate_index);
// Rate index (1..10) of such a divisor; 0 for a divisor outside the table.
int RateIndexOfDivisor(std::uint16_t divisor);
// Nanoseconds that one character (start bit, 8 data bits, stop bit) takes at a rate index (1..10).
std::uint64_t CharNsOfRate(int rate_index);

}  // namespace sim

#endif
