// USIC0 channel 1 as the firmware uses it: an asynchronous serial line.
//
// What it models:
// - The bit time from FDR (normal divider: 1024 - STEP; fractional divider:
//   1024 / STEP) and BRG (PDIV + 1, PCTQ + 1, DCTQ + 1 time quanta) over the
//   80 MHz peripheral clock: 1024 x 16 x 16 / 31 = 8456.3 core clocks, 9460
//   bit/s, with the firmware's values. A frame is 10 bit times (start, 8 data,
//   1 stop), 1.057 ms.
// - Transmit: a write to any TBUF alias loads the shift register at once when
//   the line is idle, or waits in TBUF until the frame on the line has ended.
//   PSR_ASCMode BUSY is set from the load until the last frame's stop bit ends.
//   The transmit shift event comes at the end of the data bits, one bit time
//   before the stop bit ends, and the byte reaches the other end (the sink)
//   when its stop bit ends. A TBUF write that replaces a word still waiting is
//   counted (tbuf_overwrites()): on the chip that word would be lost.
// - Receive: bytes handed to receive() arrive one frame after another; at the
//   end of each frame RBUF holds the byte and the receive event is raised. A
//   byte that replaces one the firmware has not read is counted
//   (receive_overruns()).
// - Events: a transmit shift (receive) event sets TSIF (RIF) in PSR_ASCMode and,
//   when CCR has TSIEN (RIEN), raises the service request that INPR's TSINP
//   (RINP) names. Service request n is interrupt USIC0_n (84 + n). A write of
//   FMR SIOn raises service request n by software; FMR reads 0. PSCR clears the
//   PSR flags it names, never BUSY.
// - The channel works only in ASC mode (CCR MODE 2) with the divider running:
//   bytes written or received otherwise are dropped.
// What it does not model: parity, other frame or stop-bit lengths, FIFOs, the
// other events (transmit buffer, alternate, protocol), sampling, noise and
// framing errors, clock gating and reset of the module, pin routing, channel 0.
//
// Create it after tovane::host::reset() and add it to the kernel; it watches
// the channel's registers through the bus. Destroying it removes it from the
// kernel and makes its bus hooks inert.
#ifndef TOVANE_HOST_UART_LINE_H
#define TOVANE_HOST_UART_LINE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "kernel.h"

namespace tovane::host {

class UartLine final : public TimedModel {
 public:
  using Sink = std::function<void(uint8_t)>;

  UartLine();
  ~UartLine() override;
  UartLine(const UartLine&) = delete;
  UartLine& operator=(const UartLine&) = delete;

  void run_events(Cycles now) override;

  // Bytes sent to the firmware by the other end of the line, queued; each
  // arrives one frame after the one before (the first one frame from now).
  void receive(uint8_t byte);
  void receive(const uint8_t* bytes, std::size_t n);
  // Where each byte the firmware sends goes when its stop bit has ended.
  void set_sink(Sink sink) { sink_ = std::move(sink); }

  // Core clocks per frame as the registers stand now, kNever while the channel
  // cannot run; and the bit rate in bit/s (0 then).
  Cycles frame_clocks() const;
  double bit_rate() const;

  bool busy() const { return shifting_; }
  std::size_t receive_backlog() const { return rx_queue_.size(); }
  uint64_t bytes_sent() const { return bytes_sent_; }
  uint64_t bytes_received() const { return bytes_received_; }  // delivered into RBUF
  uint64_t tbuf_overwrites() const { return tbuf_overwrites_; }
  uint64_t receive_overruns() const { return receive_overruns_; }

 private:
  // Core clocks for `bits` bit times, kNever while the channel cannot run.
  Cycles clocks_for_bits(unsigned bits) const;
  void on_tbuf_write(uint32_t value);
  void on_fmr_write(uint32_t value);
  void start_frame(Cycles now);
  void raise_event(uint32_t psr_flag, uint32_t ccr_enable, unsigned inpr_shift);
  void show_busy();
  void schedule_first();  // the earliest of the three instants below

  std::shared_ptr<bool> alive_;  // the bus hooks hold it weakly
  Sink sink_;

  bool shifting_ = false;
  uint8_t shift_byte_ = 0;
  Cycles tx_data_end_ = kNever;   // transmit shift event
  Cycles tx_frame_end_ = kNever;  // stop bit over
  bool tbuf_full_ = false;
  uint8_t tbuf_byte_ = 0;

  std::deque<uint8_t> rx_queue_;
  Cycles rx_frame_end_ = kNever;
  bool rbuf_unread_ = false;

  uint64_t bytes_sent_ = 0;
  uint64_t bytes_received_ = 0;
  uint64_t tbuf_overwrites_ = 0;
  uint64_t receive_overruns_ = 0;
};

}  // namespace tovane::host

#endif
