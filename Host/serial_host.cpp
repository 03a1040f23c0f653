#include "serial_host.h"

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <ctime>

#include "bus.h"
#include "host.h"
#include "uart_line.h"

namespace tovane::host {

namespace {
constexpr Cycles kServiceClocks = kCoreClockHz / 1000u;  // 1 ms
constexpr Cycles kMaxLagClocks = kCoreClockHz / 10u;     // 100 ms behind: give up catching up

// Waits up to `clocks` of wall time, returning early when the pty has input.
void wait_for(const PtyPort& pty, Cycles clocks) {
  const uint64_t ns = clocks * 1000000000u / kCoreClockHz;
  timespec timeout{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  pollfd p{pty.fd(), POLLIN, 0};
  ppoll(&p, 1, &timeout, nullptr);
}
}  // namespace

SerialHostResult run_firmware_on_pty(PtyPort& pty, const SerialHostOptions& options) {
  SerialHostResult result;
  bus().set_recording(false);  // hours of register traffic
  SysTickModel systick;
  UartLine line;
  kernel().add(&systick);
  kernel().add(&line);
  line.set_sink([&pty](uint8_t byte) { pty.write(byte); });

  using Clock = std::chrono::steady_clock;
  Clock::time_point wall_start = Clock::now();
  Cycles sim_start = kernel().now();
  Cycles next_service = sim_start;
  set_main_loop_hook([&] {
    kernel().run_until(kernel().now() + options.pass_clocks);
    if (kernel().now() < next_service) return true;
    next_service = kernel().now() + kServiceClocks;

    uint8_t buffer[256];
    while (const std::size_t n = pty.read(buffer, sizeof buffer)) {
      line.receive(buffer, n);
      result.bytes_received += n;
    }

    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall_start).count();
    const Cycles wall_clocks = static_cast<Cycles>(wall) * kCoreClockHz / 1000000000u;
    const Cycles sim = kernel().now() - sim_start;
    if (sim > wall_clocks) {
      wait_for(pty, sim - wall_clocks);
    } else if (wall_clocks - sim > kMaxLagClocks) {
      wall_start = Clock::now();  // too slow: pace from here on
      sim_start = kernel().now();
    }
    return !options.keep_running || options.keep_running();
  });
  run_firmware_main();
  set_main_loop_hook(nullptr);
  kernel().remove(&systick);
  kernel().remove(&line);
  result.simulated = kernel().now();
  result.bytes_sent = line.bytes_sent();
  return result;
}

}  // namespace tovane::host
