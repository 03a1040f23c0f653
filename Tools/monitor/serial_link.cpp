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
using Clock = std::chrono::steady_clock;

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

std::string SerialLink::request(char letter, std::size_t size, std::chrono::milliseconds timeout) {
  const std::string what = std::string("\"") + letter + "\"";
  // Bytes of an earlier reply that came too late would shift this one.
  tcflush(fd_, TCIFLUSH);
  const auto deadline = Clock::now() + timeout;
  auto wait = [&](short events) {
    for (;;) {
      if (cancel_ && *cancel_) throw Interrupted();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw LinkError(path_ + ": " + std::strerror(errno));
      if (n == 0) continue;
      if (p.revents & events) return true;
      throw LinkError(path_ + ": the device went away");
    }
  };
  for (;;) {
    const ssize_t put = ::write(fd_, &letter, 1);
    if (put == 1) break;
    if (put < 0 && errno != EAGAIN && errno != EINTR) throw LinkError(path_ + ": cannot send: " + std::strerror(errno));
    if (!wait(POLLOUT)) throw ReplyError("cannot send " + what + " within " + std::to_string(timeout.count()) + " ms");
  }
  std::string reply;
  while (reply.size() < size) {
    if (!wait(POLLIN)) break;
    char buffer[64];
    const ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, size - reply.size()));
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) throw LinkError(path_ + ": " + std::strerror(errno) + " (device unplugged or closed?)");
    if (got == 0) throw LinkError(path_ + ": the device went away");
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string within = " within " + std::to_string(timeout.count()) + " ms";
  if (reply.empty()) throw ReplyError("no reply to " + what + within);
  if (reply.size() < size)
    throw ReplyError("short reply to " + what + ": " + std::to_string(reply.size()) + " of " + std::to_string(size) +
                     " bytes" + within + " (byte " + std::to_string(reply.size() + 1) + " missing)");
  return reply;
}

}  // namespace tovane::monitor
