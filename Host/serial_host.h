// The firmware's own main on the chip model with its control tick and its UART
// line on a pseudo-terminal, paced to the wall clock: a serial program on the
// PC talks to it as to the board (tovane-host-serial, the end-to-end test).
//
// Every main-loop pass is charged `pass_clocks` of simulated time, in which the
// kernel runs the SysTick and UART line models. Every simulated millisecond the
// pty's input is handed to the line, `keep_running` is asked, and the run
// waits for the wall clock when it is ahead (waking early for input). When the
// PC cannot keep up the run goes on as fast as it can and does not race to
// catch up later.
//
// Call tovane::host::reset() before; the models live only during the call, so
// call reset() again before touching the chip model afterwards.
#ifndef TOVANE_HOST_SERIAL_HOST_H
#define TOVANE_HOST_SERIAL_HOST_H

#include <functional>

#include "kernel.h"
#include "pty_port.h"

namespace tovane::host {

struct SerialHostOptions {
  Cycles pass_clocks = 800;            // 10 us per main-loop pass
  std::function<bool()> keep_running;  // false ends the run; none: runs for ever
};

struct SerialHostResult {
  Cycles simulated = 0;        // core clocks run
  uint64_t bytes_received = 0; // from the pty into the line
  uint64_t bytes_sent = 0;     // from the firmware onto the line
};

SerialHostResult run_firmware_on_pty(PtyPort& pty, const SerialHostOptions& options);

}  // namespace tovane::host

#endif
