// The emulated 8250-family UART (16450 register set, FIFOs off), with a line side behind it.
//
// One model serves every backend that does not drive real hardware: the simulator puts the
// simulated line and terminal adapter behind it, the tty backend a Linux serial device. The model
// owns the clock: every register access advances it by exactly one microsecond. Times on the line
// side are in nanoseconds, so that character times at any rate are kept without rounding.
#ifndef TABURNER_UART_UART_MODEL_H
#define TABURNER_UART_UART_MODEL_H

#include <cstdint>

#include "uart/divisor_latch.h"
#include "uart/rates.h"
#include "uart/uart.h"
#include "uart/wall_clock.h"

namespace platform {

class UartModel;


// What stands behind the UART's pins. The model calls it when something changes on its side, and
// whenever the time that Advance last asked to be woken at has come.
class LineSide {
 public:
  virtual ~LineSide() = default;
  // A character's start bit goes out at `at_ns`; it lasts uart.CharTimeNs() at the divisor in force.
  virtual void Transmit(UartModel& uart, std::uint8_t byte, std::uint64_t at_ns) = 0;
  // The break bit of LCR was set (on) or cleared.
  virtual void Break(UartModel& uart, bool on, std::uint64_t at_ns) = 0;
  // DTR or RTS changed.
  virtual void Modem(UartModel& uart, bool dtr, bool rts, std::uint64_t at_ns) = 0;
  // A new divisor took effect (DLAB was cleared).
  virtual void Divisor(UartModel& uart, std::uint16_t divisor, std::uint64_t at_ns) = 0;
  // Brings the line up to `now_ns`: delivers, through uart.Receive, every character that has fully
  // arrived by then. Returns the time at which it wants to be called again (kNever for never;
  // it is called at the latest at the next change on the UART's side).
  virtual std::uint64_t Advance(UartModel& uart, std::uint64_t now_ns) = 0;
};

class UartModel {
 public:
  explicit UartModel(LineSide* line = nullptr);

  void SetLine(LineSide* line);
  // Power-on state: IER, LCR and MCR 0, kPowerOnDivisor (9600 bit/s), both transmit registers empty,
  // nothing received. The clock keeps running.
  void Reset();

  // One register access each, at offsets 0 to 7 (other offsets read 0xFF and write nothing).
  std::uint8_t Read(unsigned offset);
  void Write(unsigned offset, std::uint8_t value);

  // The line side hands over a received character with its error bits (UART_LSR_FE, PE, BI, and OE
  // when characters were lost before it on the line side). A character that arrives while the last
  // one is still unread overwrites it and sets OE; the error bits of the one overwritten stay until
  // LSR is read.
  void Receive(std::uint8_t byte, std::uint8_t errors);

  // The clock: the number of register accesses so far, one microsecond each.
  std::uint64_t Accesses() const { return accesses_; }
  std::uint64_t NowNs() const { return accesses_ * 1000; }
  // Lets time pass without an access (hosts use it to run the line on after the program ended).
  void Idle(std::uint64_t us);

  std::uint16_t Divisor() const { return latch_.InForce(); }
  // Puts a divisor in force at once, without a register access, as a driver sets a whole rate;
  // the line side hears of it as of one set through the latch. For a host whose model only stands
  // for a UART that it watches from outside.
  void SetDivisor(std::uint16_t divisor);
  // Ten bit times (start, 8 data, stop) at the divisor in force, for a 1.8432 MHz clock.
  std::uint64_t CharTimeNs() const { return CharTimeNsAt(latch_.InForce()); }
  static std::uint64_t CharTimeNs(std::uint16_t divisor) { return CharTimeNsAt(divisor); }
  std::uint8_t Lcr() const { return lcr_; }
  std::uint8_t Mcr() const { return mcr_; }
  bool Dtr() const { return (mcr_ & UART_MCR_DTR) != 0; }
  bool Rts() const { return (mcr_ & UART_MCR_RTS) != 0; }
  bool BreakOn() const { return (lcr_ & UART_LCR_SBC) != 0; }
  // True while a character is in the holding or the shift register.
  bool Transmitting() const { return holding_full_ || shifting_; }

 private:
  void Tick();
  void Service();
  void StartShift(std::uint8_t byte, std::uint64_t at_ns);

  LineSide* line_;
  std::uint64_t accesses_ = 0;
  std::uint64_t wake_ns_ = 0;       // next time the line side or the transmitter needs service
  std::uint64_t line_wake_ns_ = 0;  // what the line side asked for

  std::uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
  DivisorLatch latch_{kPowerOnDivisor};

  std::uint8_t rbr_ = 0;
  std::uint8_t lsr_errors_ = 0;
  bool data_ready_ = false;

  std::uint8_t thr_ = 0;
  bool holding_full_ = false;
  bool shifting_ = false;
  std::uint64_t shift_end_ns_ = 0;
};

}  // namespace platform

#endif
