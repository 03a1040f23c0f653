// The serial line to the converter: a real device (/dev/ttyUSB0) or the host
// model's pseudo-terminal, at 9600 bit/s 8N1 without flow control (the
// firmware sends at 9460 bit/s, 1.45 % slow, within what a UART accepts).
//
// A reply that comes late (the converter or the host paused) would be taken
// for the reply to a later request and shift every reply after it by whole
// records, which still look well formed. So after any request that did not
// end with its whole, accepted reply, the link first waits until the line has
// been quiet for longer than the longest reply, clears its input, and accepts
// the next reply only if the line stays quiet after it as well.
#ifndef TOVANE_TOOLS_MONITOR_SERIAL_LINK_H
#define TOVANE_TOOLS_MONITOR_SERIAL_LINK_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace tovane::monitor {

// The device is missing, busy, not a serial device, or failed.
struct LinkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The user interrupted a wait.
struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

// Longer than a whole "M" reply on the line (28 bytes of 10 bits at 9460
// bit/s: 29.6 ms).
constexpr std::chrono::milliseconds kQuietTime{50};

// Why `path` cannot be opened, from open()'s errno, with what helps: for a
// permission denied the device's owner, group and mode (and the group dialout
// where that is the device's group and the user is not in it).
std::string open_failure(const std::string& path, int err);

class SerialLink {
 public:
  // Opens, locks (flock: one monitor at a time) and configures `path`.
  explicit SerialLink(const std::string& path, const std::atomic<bool>* cancel = nullptr);
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Sends the one-letter request and collects `size` bytes. Throws ReplyError
  // when they do not all come within `timeout` (or, while the line is out of
  // step, when more bytes follow them), LinkError when the device fails,
  // Interrupted when *cancel becomes true.
  std::string request(char letter, std::size_t size, std::chrono::milliseconds timeout);

  // The caller did not accept the reply that request() returned (malformed or
  // implausible): the line is out of step again.
  void reply_rejected() { in_step_ = false; }

 private:
  using Clock = std::chrono::steady_clock;
  // Waits for input until `deadline`; false when it passed.
  bool wait_readable(Clock::time_point deadline);
  // Reads what is there into `into` (at most `max`); the bytes read.
  std::size_t read_some(std::string& into, std::size_t max);
  // Waits until the line has been quiet for kQuietTime, then clears the input.
  void settle(Clock::time_point deadline, const std::string& what);

  std::string path_;
  int fd_ = -1;
  const std::atomic<bool>* cancel_;
  // Out of step at the start too: a monitor stopped before may have left a
  // request whose reply is still under way.
  bool in_step_ = false;
  // read() found nothing where poll() had announced input: someone else reads.
  bool input_taken_ = false;
};

}  // namespace tovane::monitor

#endif
