#include "serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "replies.h"

namespace tovane::monitor {

namespace {

std::string open_failure(const std::string& path, int err) {
  switch (err) {
    case ENOENT:
      return path + ": no such device (is it plugged in? for the host model use the path tovane-host-serial printed)";
    case EACCES:
      return path + ": permission denied (on Debian, serial devices belong to the group dialout)";
    case EBUSY:
      return path + ": device busy (another program has it open)";
    default:
      return path + ": cannot open: " + std::strerror(err);
  }
}
}  // namespace

SerialLink::SerialLink(const std::string& path, const std::atomic<bool>* cancel) : path_(path), cancel_(cancel) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw LinkError(open_failure(path, errno));
  auto fail = [this](const std::string& message) {
    ::close(fd_);
    fd_ = -1;
    throw LinkError(message);
  };
  if (!isatty(fd_)) fail(path + ": not a serial device (not a terminal)");
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) fail(path + ": busy: another program holds it (flock)");
  termios t{};
  if (tcgetattr(fd_, &t) != 0) fail(path + ": cannot read the line settings: " + std::strerror(errno));
  cfmakeraw(&t);  // 8 data bits, no parity, no echo, no translation
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  if (tcsetattr(fd_, TCSANOW, &t) != 0) fail(path + ": cannot set 9600 8N1: " + std::strerror(errno));
}

SerialLink::~SerialLink() {
  if (fd_ >= 0) ::close(fd_);
}

bool SerialLink::wait_readable(Clock::time_point deadline) {
  for (;;) {
    if (cancel_ && *cancel_) throw Interrupted();
    // Rounded up: poll() would otherwise wake just before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw LinkError(path_ + ": " + std::strerror(errno));
    if (n == 0) continue;
    if (p.revents & POLLIN) return true;
    throw LinkError(path_ + ": the device went away");
  }
}

std::size_t SerialLink::read_some(std::string& into, std::size_t max) {
  char buffer[256];
  const ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, max));
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (got < 0) throw LinkError(path_ + ": " + std::strerror(errno) + " (device unplugged or closed?)");
  // With VMIN 0 and VTIME 0 a read that finds nothing returns 0: the input
  // that poll() announced has gone to another reader of the same port.
  if (got == 0) input_taken_ = true;
  into.append(buffer, static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

void SerialLink::settle(Clock::time_point deadline, const std::string& what) {
  for (;;) {
    const auto quiet_until = Clock::now() + kQuietTime;
    if (!wait_readable(std::min(quiet_until, deadline))) {
      if (Clock::now() >= quiet_until) break;
      throw ReplyError("the line did not stay quiet for " + std::to_string(kQuietTime.count()) +
                       " ms before asking " + what + ": is another program sending on it?");
    }
    std::string discarded;
    read_some(discarded, 256);
  }
  tcflush(fd_, TCIFLUSH);
}

std::string SerialLink::request(char letter, std::size_t size, std::chrono::milliseconds timeout) {
  const std::string what = std::string("\"") + letter + "\"";
  const std::string within = " within " + std::to_string(timeout.count()) + " ms";
  const bool recovering = !in_step_;
  in_step_ = false;  // until the whole reply is in
  input_taken_ = false;
  if (recovering) {
    settle(Clock::now() + timeout, what);
  } else {
    tcflush(fd_, TCIFLUSH);
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const ssize_t put = ::write(fd_, &letter, 1);
    if (put == 1) break;
    if (put < 0 && errno != EAGAIN && errno != EINTR) throw LinkError(path_ + ": cannot send: " + std::strerror(errno));
    pollfd p{fd_, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw ReplyError("cannot send " + what + within);
    if (cancel_ && *cancel_) throw Interrupted();
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 10)));
  }
  std::string reply;
  while (reply.size() < size && wait_readable(deadline)) read_some(reply, size - reply.size());
  const std::string taken = input_taken_ ? "; input the device announced was gone when read: another program may be "
                                           "reading this port (pyserial and most scripts take no lock)"
                                         : "";
  if (reply.empty()) throw ReplyError("no reply to " + what + within + taken);
  if (reply.size() < size)
    throw ReplyError("short reply to " + what + ": " + std::to_string(reply.size()) + " of " + std::to_string(size) +
                     " bytes" + within + " (byte " + std::to_string(reply.size() + 1) + " missing)" + taken);
  // A late reply to an earlier request may have come first: then the line
  // carries more than this one reply.
  if (recovering && wait_readable(Clock::now() + kQuietTime))
    throw ReplyError("reply to " + what + " followed by more bytes (a late reply to an earlier request?); asking "
                     "again once the line is quiet");
  in_step_ = true;
  return reply;
}

}  // namespace tovane::monitor
