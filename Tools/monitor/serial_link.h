// The serial line to the converter: a real device (/dev/ttyUSB0) or the host
// model's pseudo-terminal, at 9600 bit/s 8N1 without flow control (the
// firmware sends at 9460 bit/s, 1.45 % slow, within what a UART accepts).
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

class SerialLink {
 public:
  // Opens, locks (flock: one monitor at a time) and configures `path`.
  explicit SerialLink(const std::string& path, const std::atomic<bool>* cancel = nullptr);
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Drops stale input, sends the one-letter request and collects `size` bytes.
  // Throws ReplyError when they do not all come within `timeout`, LinkError
  // when the device fails, Interrupted when *cancel becomes true.
  std::string request(char letter, std::size_t size, std::chrono::milliseconds timeout);

 private:
  std::string path_;
  int fd_ = -1;
  const std::atomic<bool>* cancel_;
};

}  // namespace tovane::monitor

#endif
