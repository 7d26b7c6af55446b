#include "uart/uart_model.h"


namespace platform {

UartModel::UartModel(LineSide* line) : line_(line) {}

void UartModel::SetLine(LineSide* line) {
  line_ = line;
  wake_ns_ = 0;
  line_wake_ns_ = 0;
}

void UartModel::Reset() {
  ier_ = lcr_ = mcr_ = scr_ = 0;
  latch_ = DivisorLatch(kPowerOnDivisor);
  rbr_ = 0;
  lsr_errors_ = 0;
  data_ready_ = false;
  holding_full_ = shifting_ = false;
  wake_ns_ = 0;
  line_wake_ns_ = 0;
}

void UartModel::SetDivisor(std::uint16_t divisor) {
  if (!latch_.Set(divisor)) return;
  if (line_) line_->Divisor(*this, divisor, NowNs());
  wake_ns_ = 0;
  line_wake_ns_ = 0;
}

void UartModel::Receive(std::uint8_t byte, std::uint8_t errors) {
  errors &= UART_LSR_OE | UART_LSR_PE | UART_LSR_FE | UART_LSR_BI;
  // Over a character not yet read: OE, and the error bits no status read has shown yet stay, as
  // on the part, where only a read of LSR clears them. After a read of RBR the new character's
  // bits are its own.
  lsr_errors_ = data_ready_ ? static_cast<std::uint8_t>(lsr_errors_ | errors | UART_LSR_OE) : errors;
  rbr_ = byte;
  data_ready_ = true;
}

void UartModel::StartShift(std::uint8_t byte, std::uint64_t at_ns) {
  shifting_ = true;
  shift_end_ns_ = at_ns + CharTimeNs();
  if (line_) line_->Transmit(*this, byte, at_ns);
  // The line side may want to be woken for the new character.
  line_wake_ns_ = 0;
  wake_ns_ = 0;
}

void UartModel::Service() {
  const std::uint64_t now = NowNs();
  // The transmitter: a finished character frees the shift register, and a waiting one follows it
  // without a gap, so the line keeps its pace exactly.
  while (shifting_ && shift_end_ns_ <= now) {
    shifting_ = false;
    if (holding_full_) {
      holding_full_ = false;
      StartShift(thr_, shift_end_ns_);
    }
  }
  if (line_ && line_wake_ns_ <= now) line_wake_ns_ = line_->Advance(*this, now);
  wake_ns_ = line_ ? line_wake_ns_ : kNever;
  if (shifting_ && shift_end_ns_ < wake_ns_) wake_ns_ = shift_end_ns_;
}

void UartModel::Tick() {
  ++accesses_;
  if (NowNs() >= wake_ns_) Service();
}

void UartModel::Idle(std::uint64_t us) {
  for (std::uint64_t i = 0; i < us; ++i) Tick();
}

std::uint8_t UartModel::Read(unsigned offset) {
  Tick();
  if (LatchSelected(lcr_, offset)) return latch_.Read(offset);
  switch (offset) {
    case UART_RX:
      data_ready_ = false;  // reading RBR clears DR
      return rbr_;
    case UART_IER:
      return ier_;
    case UART_IIR:
      return UART_IIR_NO_INT;  // no interrupts are ever enabled; FIFOs off
    case UART_LCR:
      return lcr_;
    case UART_MCR:
      return mcr_;
    case UART_LSR: {
      std::uint8_t lsr = lsr_errors_;
      if (data_ready_) lsr |= UART_LSR_DR;
      if (!holding_full_) lsr |= UART_LSR_THRE;
      if (!holding_full_ && !shifting_) lsr |= UART_LSR_TEMT;
      lsr_errors_ = 0;  // reading LSR clears OE, PE, FE and BI
      return lsr;
    }
    case UART_MSR:
      return 0;  // no modem-status inputs are modelled
    case UART_SCR:
      return scr_;
    default:
      return 0xFF;
  }
}

void UartModel::Write(unsigned offset, std::uint8_t value) {
  Tick();
  if (latch_.Write(lcr_, offset, value)) return;
  switch (offset) {
    case UART_TX:
      if (!shifting_) {
        StartShift(value, NowNs());
      } else {
        // A write while the holding register is full replaces the waiting character, as on the part.
        thr_ = value;
        holding_full_ = true;
      }
      return;
    case UART_IER:
      // The four interrupt enables are kept (and read back); no interrupt is ever raised.
      ier_ = value & (UART_IER_MSI | UART_IER_RLSI | UART_IER_THRI | UART_IER_RDI);
      return;
    case UART_LCR: {
      const std::uint8_t old = lcr_;
      lcr_ = value;
      // The divisor takes effect when the latch is deselected (see divisor_latch.h).
      if (latch_.LineControl(old, value)) {
        if (line_) line_->Divisor(*this, latch_.InForce(), NowNs());
      }
      if ((old ^ value) & UART_LCR_SBC) {
        if (line_) line_->Break(*this, (value & UART_LCR_SBC) != 0, NowNs());
      }
      break;
    }
    case UART_MCR: {
      const std::uint8_t old = mcr_;
      mcr_ = value & (UART_MCR_LOOP | UART_MCR_OUT2 | UART_MCR_OUT1 | UART_MCR_RTS | UART_MCR_DTR);
      if ((old ^ mcr_) & (UART_MCR_DTR | UART_MCR_RTS)) {
        if (line_) line_->Modem(*this, Dtr(), Rts(), NowNs());
      }
      break;
    }
    case UART_SCR:
      scr_ = value;
      return;
    default:
      return;  // FCR and the read-only registers
  }
  // A change on the UART's side may matter to the line at once.
  wake_ns_ = 0;
  line_wake_ns_ = 0;
}

}  // namespace platform
