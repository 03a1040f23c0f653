// The firmware's own main on the chip model with its control tick and its UART
// line on a pseudo-terminal, paced to the wall clock: a serial program on the
// PC talks to it as to the board (tovane-host-serial, the end-to-end test).
//
// Every main-loop pass is charged `pass_clocks` of simulated time, in which the
// kernel runs the SysTick and UART line models. Every simulated millisecond the
// pty's input is handed to the line, `keep_running` is asked, and the run
// waits for the wall clock when it is ahead (waking early for input).
//
// The pieces serve any other run loop too (the simulator's): a UartLine whose
// sink writes to the PtyPort, pump_pty_input() and a WallClockPacer called
// from that loop.
//
// Call tovane::host::reset() before run_firmware_on_pty(); the models live only
// during the call, so call reset() again before touching the chip model after.
#ifndef TOVANE_HOST_SERIAL_HOST_H
#define TOVANE_HOST_SERIAL_HOST_H

#include <chrono>
#include <cstddef>
#include <functional>

#include "kernel.h"
#include "pty_port.h"
#include "uart_line.h"

namespace tovane::host {

// Bytes the line may hold waiting to be received: about 17 ms at 9460 bit/s.
constexpr std::size_t kReceiveBacklogLimit = 16;

// Hands what the serial program has written to the line, only up to
// kReceiveBacklogLimit bytes waiting there: the rest stays in the pty, whose
// buffer then holds the writer back, as a 9600 bit/s line would. The bytes it
// moved.
std::size_t pump_pty_input(PtyPort& pty, UartLine& line);

// Keeps simulated time from running ahead of the wall clock. When the PC cannot
// keep up, the run goes on as fast as it can and, once 100 ms behind, paces
// from there instead of racing to catch up.
class WallClockPacer {
 public:
  // While waiting, input on `wake` (if any) ends the wait early.
  explicit WallClockPacer(const PtyPort* wake = nullptr);
  // Called with the simulated time now; waits while it is ahead. Input wakes
  // the wait only when `line` can take more: input left in the pty on
  // purpose would otherwise end every wait at once and the run would race.
  void pace(Cycles now, const UartLine& line);

 private:
  using Clock = std::chrono::steady_clock;
  const PtyPort* wake_;
  Clock::time_point wall_start_;
  Cycles sim_start_;
};

struct SerialHostOptions {
  Cycles pass_clocks = 800;            // 10 us per main-loop pass
  std::function<bool()> keep_running;  // false ends the run; none: runs for ever
};

struct SerialHostResult {
  Cycles simulated = 0;         // core clocks run
  uint64_t bytes_received = 0;  // delivered by the line to the firmware
  uint64_t bytes_sent = 0;      // from the firmware onto the line
};

SerialHostResult run_firmware_on_pty(PtyPort& pty, const SerialHostOptions& options);

}  // namespace tovane::host

#endif
