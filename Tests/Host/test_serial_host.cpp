// The pty pump of the serial host: a client that writes far faster than the
// 9460 bit/s line is held back by the pty's own buffer instead of filling the
// host's memory, and what counts as received is what reached the firmware.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "Tovane_init.h"
#include "firmware_test.h"
#include "pty_port.h"
#include "serial_host.h"
#include "uart_line.h"

namespace {

class SerialHostPump : public FirmwareTest {};

TEST_F(SerialHostPump, AWriterFasterThanTheLineIsHeldBackByThePty) {
  using namespace tovane::host;
  Init_SCI();
  PtyPort pty;
  UartLine line;
  kernel().add(&line);
  const int client = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(client, 0);
  const std::vector<char> block(4096, 'x');
  std::size_t written = 0;
  auto write_all_it_takes = [&] {
    for (;;) {
      const ssize_t n = ::write(client, block.data(), block.size());
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
  };
  std::size_t largest_backlog = 0;
  constexpr Cycles kMillisecond = kCoreClockHz / 1000u;
  for (int ms = 0; ms < 500; ++ms) {  // half a second of line time, served every millisecond
    write_all_it_takes();
    pump_pty_input(pty, line);
    largest_backlog = std::max(largest_backlog, line.receive_backlog());
    kernel().run_until(kernel().now() + kMillisecond);
  }
  ::close(client);
  EXPECT_LE(largest_backlog, kReceiveBacklogLimit);
  EXPECT_LT(written, 1u << 20) << "the pty's buffer holds the writer back";
  // Received means handed to the firmware: one byte per frame since the first.
  const uint64_t frames = kernel().now() / line.frame_clocks();
  EXPECT_GE(line.bytes_received() + 1, frames);
  EXPECT_LE(line.bytes_received(), frames);
  EXPECT_EQ(static_cast<uint64_t>(RxCount), line.bytes_received());
}

}  // namespace
