/*
 * Turns the firmware's accesses to the channel's registers into timed serial frames, and frames
 * back into register flags and interrupts. Bus hooks catch the accesses, and run_events() acts on
 * three pending instants: the end of the sent data bits, of the sent frame and of the received
 * frame. A sent byte goes from TBUF through the shift register to the sink, a received one from
 * the queue to RBUF. After an instant changes, schedule_first() must run, since the model is
 * scheduled for the earliest one only.
 */
#include "uart_line.h"

#include "bus.h"
#include "interrupts.h"
#include "xmc4200.h"

namespace tovane::host {

namespace {
constexpr uint32_t kPsrBusy = USIC_CH_PSR_ASCMode_BUSY_Msk;
constexpr uint32_t kPsrTsif = 1u << 12;
constexpr uint32_t kPsrRif = 1u << 14;
constexpr uint32_t kCcrTsien = 1u << 12;
constexpr uint32_t kCcrRien = 1u << 14;
constexpr unsigned kInprTsinpShift = 0;
constexpr unsigned kInprRinpShift = 8;
constexpr unsigned kServiceRequests = 6;  // SR0..SR5 of USIC0: interrupts 84..89
constexpr unsigned kDataEndBits = 9;      // start bit and 8 data bits
constexpr unsigned kFrameBits = 10;       // and the stop bit
}  // namespace

UartLine::UartLine() : alive_(std::make_shared<bool>(true)) {
  // The hooks can outlast this object, so each tests the token before it touches a member.
  std::weak_ptr<bool> token = alive_;
  for (auto& alias : USIC0_CH1->TBUF) {
    bus().on_write(&alias, [this, token](uint32_t v) {
      if (!token.expired()) on_tbuf_write(v);
    });
  }
  bus().on_write(&USIC0_CH1->FMR, [this, token](uint32_t v) {
    if (!token.expired()) on_fmr_write(v);
  });
  // A firmware write can change BUSY, so the bit is put back from the model's own state.
  bus().on_write(&USIC0_CH1->PSR_ASCMode, [this, token](uint32_t) {
    if (!token.expired()) show_busy();
  });
  bus().on_write(&USIC0_CH1->PSCR, [this, token](uint32_t v) {
    if (token.expired()) return;
    USIC0_CH1->PSR_ASCMode.set_raw(USIC0_CH1->PSR_ASCMode.raw() & ~(v & ~kPsrBusy));
    USIC0_CH1->PSCR.set_raw(0u);
  });
  bus().on_read(&USIC0_CH1->RBUF, [this, token] {
    if (!token.expired()) rbuf_unread_ = false;
  });
}

UartLine::~UartLine() {
  alive_.reset();
  kernel().remove(this);
}

Cycles UartLine::clocks_for_bits(unsigned bits) const {
  if ((USIC0_CH1->CCR.raw() & 0xFu) != 2u) return kNever;  // not in ASC mode
  const uint32_t brg = USIC0_CH1->BRG.raw();
  if ((brg & 0x3u) != 0u) return kNever;  // only the divider output clocks the channel here
  const uint64_t quanta = (((brg >> 16) & 0x3FFu) + 1u) * (((brg >> 8) & 0x3u) + 1u) * (((brg >> 10) & 0x1Fu) + 1u);
  const uint32_t fdr = USIC0_CH1->FDR.raw();
  const uint64_t step = fdr & 0x3FFu;
  uint64_t num = 0;
  uint64_t den = 1;
  switch ((fdr >> 14) & 0x3u) {
    case 1:
      num = quanta * (1024u - step);
      break;  // normal divider
    case 2:   // fractional divider
      if (step == 0) return kNever;
      num = quanta * 1024u;
      den = step;
      break;
    default:
      return kNever;  // divider off
  }
  // Adding den / 2 rounds to the nearest clock. With 256 quanta and a fractional STEP of 31, 10
  // bits give (2621440 + 15) / 31 = 84563 clocks and 9 bits give 76106. Rounding the whole span
  // instead of one bit keeps the error within half a clock.
  return (num * bits + den / 2) / den;
}

Cycles UartLine::frame_clocks() const { return clocks_for_bits(kFrameBits); }

double UartLine::bit_rate() const {
  const Cycles frame = frame_clocks();
  if (frame == kNever) return 0.0;
  // From the exact ratio, not the rounded frame.
  const uint32_t fdr = USIC0_CH1->FDR.raw();
  const uint32_t brg = USIC0_CH1->BRG.raw();
  const double quanta = (((brg >> 16) & 0x3FFu) + 1.0) * (((brg >> 8) & 0x3u) + 1.0) * (((brg >> 10) & 0x1Fu) + 1.0);
  const double step = fdr & 0x3FFu;
  const double divider = ((fdr >> 14) & 0x3u) == 1u ? 1024.0 - step : 1024.0 / step;
  return static_cast<double>(kCoreClockHz) / (divider * quanta);
}

void UartLine::schedule_first() {
  Cycles t = tx_data_end_;
  if (tx_frame_end_ < t) t = tx_frame_end_;
  if (rx_frame_end_ < t) t = rx_frame_end_;
  schedule(t);
}

void UartLine::show_busy() {
  const uint32_t psr = USIC0_CH1->PSR_ASCMode.raw() & ~kPsrBusy;
  USIC0_CH1->PSR_ASCMode.set_raw(shifting_ ? psr | kPsrBusy : psr);
}

void UartLine::raise_event(uint32_t psr_flag, uint32_t ccr_enable, unsigned inpr_shift) {
  USIC0_CH1->PSR_ASCMode.set_raw(USIC0_CH1->PSR_ASCMode.raw() | psr_flag);
  if ((USIC0_CH1->CCR.raw() & ccr_enable) == 0u) return;
  // The 3-bit field can also name 6 or 7, which raise nothing here; a value of 1 raises interrupt
  // 85.
  const unsigned sr = (USIC0_CH1->INPR.raw() >> inpr_shift) & 0x7u;
  if (sr < kServiceRequests) interrupts().raise(USIC0_0_IRQn + static_cast<int>(sr));
}

void UartLine::start_frame(Cycles now) {
  // Cleared before the check below, so a word the channel cannot send does not stay waiting.
  tbuf_full_ = false;
  const Cycles data = clocks_for_bits(kDataEndBits);
  const Cycles frame = clocks_for_bits(kFrameBits);
  if (frame == kNever) return;  // the channel cannot send: the word is lost
  shift_byte_ = tbuf_byte_;
  shifting_ = true;
  tx_data_end_ = now + data;
  tx_frame_end_ = now + frame;
  schedule_first();
  show_busy();
}

void UartLine::on_tbuf_write(uint32_t value) {
  // Three quick writes on an idle line: the first is shifted at once, the second waits, the third
  // replaces it and counts one overwrite.
  if (tbuf_full_) ++tbuf_overwrites_;
  tbuf_byte_ = static_cast<uint8_t>(value);
  tbuf_full_ = true;
  if (!shifting_) start_frame(kernel().now());
}

void UartLine::on_fmr_write(uint32_t value) {
  USIC0_CH1->FMR.set_raw(0u);  // write-only: reads give 0
  for (unsigned n = 0; n < kServiceRequests; ++n) {
    if (value & (1u << (16u + n))) interrupts().raise(USIC0_0_IRQn + static_cast<int>(n));
  }
}

void UartLine::receive(uint8_t byte) {
  rx_queue_.push_back(byte);
  // A frame is already arriving; run_events() starts this byte's frame when its turn comes.
  if (rx_frame_end_ != kNever) return;
  const Cycles frame = frame_clocks();
  if (frame == kNever) {
    rx_queue_.clear();  // nobody listens on a channel that is not set up
    return;
  }
  rx_frame_end_ = kernel().now() + frame;
  schedule_first();
}

void UartLine::receive(const uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) receive(bytes[i]);
}

void UartLine::run_events(Cycles now) {
  if (tx_data_end_ <= now) {
    tx_data_end_ = kNever;
    schedule_first();
    raise_event(kPsrTsif, kCcrTsien, kInprTsinpShift);
  }
  if (tx_frame_end_ <= now) {
    tx_frame_end_ = kNever;
    schedule_first();
    shifting_ = false;
    ++bytes_sent_;
    if (sink_) sink_(shift_byte_);
    // A waiting word is loaded before BUSY is shown again, so BUSY does not drop between
    // back-to-back frames.
    if (tbuf_full_) start_frame(now);
    show_busy();
  }
  if (rx_frame_end_ <= now) {
    rx_frame_end_ = kNever;
    schedule_first();
    // A pending receive instant implies a non-empty queue: the byte stays queued until its frame
    // ends, so receive_backlog() counts it too.
    const uint8_t byte = rx_queue_.front();
    rx_queue_.pop_front();
    const Cycles frame = frame_clocks();
    if (frame == kNever) {
      rx_queue_.clear();
    } else {
      if (rbuf_unread_) ++receive_overruns_;
      USIC0_CH1->RBUF.set_raw(byte);
      // Set before the receive event, so that a handler reading RBUF from there clears it; set
      // afterwards, it would make the next byte count as an overrun.
      rbuf_unread_ = true;
      ++bytes_received_;
      if (!rx_queue_.empty()) rx_frame_end_ = now + frame;
      schedule_first();
      raise_event(kPsrRif, kCcrRien, kInprRinpShift);
    }
  }
}

}  // namespace tovane::host
