/*
 * Runs the firmware with the SysTick and UART models on the kernel and ties the UART line to a
 * pseudo-terminal. The main-loop hook advances the kernel on each pass; once a service is due, it
 * also moves pty input into the line, lets the pacer wait and asks whether to go on. Bytes the
 * firmware sends go the other way, from the line's sink straight to the pty.
 */
#include "serial_host.h"

#include <poll.h>

#include <cstdint>
#include <ctime>

#include "bus.h"
#include "host.h"

namespace tovane::host {

namespace {
constexpr Cycles kServiceClocks = kCoreClockHz / 1000u;  // 1 ms
constexpr Cycles kMaxLagClocks = kCoreClockHz / 10u;     // 100 ms
}  // namespace

// The read is bounded by the room left: with 10 bytes waiting at most 6 are taken, with 16 the pty
// is not touched.
std::size_t pump_pty_input(PtyPort& pty, UartLine& line) {
  const std::size_t backlog = line.receive_backlog();
  if (backlog >= kReceiveBacklogLimit) return 0;
  uint8_t buffer[kReceiveBacklogLimit];
  const std::size_t n = pty.read(buffer, kReceiveBacklogLimit - backlog);
  line.receive(buffer, n);
  return n;
}

WallClockPacer::WallClockPacer(const PtyPort* wake)
    : wake_(wake), wall_start_(Clock::now()), sim_start_(kernel().now()) {}

void WallClockPacer::pace(Cycles now, const UartLine& line) {
  const auto wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall_start_).count();
  const Cycles wall = static_cast<Cycles>(wall_ns) * kCoreClockHz / 1000000000u;
  const Cycles sim = now - sim_start_;
  if (sim > wall) {
    const uint64_t ns = (sim - wall) * 1000000000u / kCoreClockHz;
    timespec timeout{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
    const bool wake = wake_ != nullptr && line.receive_backlog() < kReceiveBacklogLimit;
    pollfd p{wake ? wake_->fd() : -1, POLLIN, 0};  // a negative fd is ignored: a plain sleep
    ppoll(&p, 1, &timeout, nullptr);
  } else if (wall - sim > kMaxLagClocks) {
    // Both origins move together; resetting only one would measure the two times from different
    // moments.
    wall_start_ = Clock::now();
    sim_start_ = now;
  }
}

SerialHostResult run_firmware_on_pty(PtyPort& pty, const SerialHostOptions& options) {
  SerialHostResult result;
  bus().set_recording(false);  // hours of register traffic
  SysTickModel systick;
  UartLine line;
  kernel().add(&systick);
  kernel().add(&line);
  line.set_sink([&pty](uint8_t byte) { pty.write(byte); });

  WallClockPacer pacer(&pty);
  Cycles next_service = kernel().now();
  set_main_loop_hook([&] {
    kernel().run_until(kernel().now() + options.pass_clocks);
    if (kernel().now() < next_service) return true;
    next_service = kernel().now() + kServiceClocks;
    pump_pty_input(pty, line);
    pacer.pace(kernel().now(), line);
    return !options.keep_running || options.keep_running();
  });
  run_firmware_main();
  // The hook captures locals of this function by reference, so it is cleared before they go out of
  // scope.
  set_main_loop_hook(nullptr);
  kernel().remove(&systick);
  kernel().remove(&line);
  result.simulated = kernel().now();
  result.bytes_sent = line.bytes_sent();
  result.bytes_received = line.bytes_received();
  return result;
}

}  // namespace tovane::host
