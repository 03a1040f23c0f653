/*
 * Opens a serial device for raw 9600 bit/s use under a lock and exchanges one-letter requests for
 * replies of a known length. The constructor opens, locks and configures the port, with
 * open_failure and lock_holder wording the reasons when it cannot. request then clears old input,
 * sends the letter and gathers bytes through wait_readable and read_some until a deadline. The
 * flag in_step_ links one request to the next: a failed one leaves it false, and the next first
 * waits in settle for the line to go quiet. A cancel flag, if given, ends the waits by throwing
 * Interrupted.
 */
#include "serial_link.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "replies.h"

namespace tovane::monitor {

namespace {

// "owner root, group dialout, mode 0660", and whether that group is dialout
// and we are in it.
std::string owner_and_mode(const struct stat& st, bool& group_is_dialout, bool& in_group) {
  const passwd* user = getpwuid(st.st_uid);
  const group* grp = getgrgid(st.st_gid);
  const std::string user_name = user ? user->pw_name : std::to_string(st.st_uid);
  const std::string group_name = grp ? grp->gr_name : std::to_string(st.st_gid);
  group_is_dialout = group_name == "dialout";
  // The effective group is tested on its own because POSIX leaves open whether getgroups lists it.
  in_group = getegid() == st.st_gid;
  gid_t groups[256];
  const int n = getgroups(256, groups);
  for (int i = 0; i < n; ++i) in_group = in_group || groups[i] == st.st_gid;
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owner " + user_name + ", group " + group_name + ", mode " + mode;
}

// Who holds the flock on the open device: "process 123 (picocom)", from
// /proc/locks; empty when it cannot be told.
std::string lock_holder(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "";
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, file;
    // A process still waiting for a lock is listed with "->" in the second field, so it fails the
    // FLOCK test and only holders pass.
    if (!(fields >> number >> kind >> advisory >> access >> pid >> file) || kind != "FLOCK") continue;
    // MAJOR:MINOR:INODE, the device numbers in hex.
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) continue;
    // An inode number is unique only within its file system, so the device numbers must match too.
    if (inode != st.st_ino || major_number != major(st.st_dev) || minor_number != minor(st.st_dev)) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return "process " + pid + (name.empty() ? "" : " (" + name + ")");
  }
  return "";
}
}  // namespace

std::string open_failure(const std::string& path, int err) {
  struct stat st {};
  switch (err) {
    case ENOENT:
      return path + ": no such device (is it plugged in? for the host model use the path tovane-host-serial printed)";
    case EACCES: {
      // stat needs no permission on the file itself, only on the directories leading to it, so it
      // can still tell who may open the device.
      if (::stat(path.c_str(), &st) != 0) return path + ": permission denied";
      bool dialout = false;
      bool in_group = false;
      std::string message = path + ": permission denied (" + owner_and_mode(st, dialout, in_group) + ")";
      if (dialout && !in_group)
        message += "; add yourself to the group dialout (sudo adduser $USER dialout) and log in again";
      return message;
    }
    case EBUSY:
      return path + ": device busy: another program opened it for its exclusive use (TIOCEXCL)";
    default:
      return path + ": cannot open: " + std::strerror(err);
  }
}

SerialLink::SerialLink(const std::string& path, const std::atomic<bool>* cancel) : path_(path), cancel_(cancel) {
  // O_NONBLOCK keeps open from waiting for a modem's carrier and makes later reads and writes
  // return at once; O_NOCTTY keeps the port from becoming the controlling terminal, whose hang-up
  // would signal this program.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw LinkError(open_failure(path, errno));
  // A constructor that throws gets no destructor call, so the descriptor is closed here, which
  // also drops the flock. The callers build the message, errno included, before close can change
  // errno.
  auto fail = [this](const std::string& message) {
    ::close(fd_);
    fd_ = -1;
    throw LinkError(message);
  };
  if (!isatty(fd_)) fail(path + ": not a serial device (not a terminal)");
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const std::string holder = lock_holder(fd_);
    fail(path + ": busy: " + (holder.empty() ? "another program" : holder) + " holds its lock (flock)");
  }
  termios t{};
  if (tcgetattr(fd_, &t) != 0) fail(path + ": cannot read the line settings: " + std::strerror(errno));
  cfmakeraw(&t);  // 8 data bits, no parity, no echo, no translation
  // One stop bit and no hardware flow control; CLOCAL below ignores the modem lines, so an adapter
  // with only data wires works.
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

// True means input is waiting, false that the deadline passed. A signal (EINTR) or a poll timeout
// goes round again, so the cancel flag and the clock are both read afresh.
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
    // POLLIN is tested before giving up because a hang-up can be reported together with bytes
    // still to be read.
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
    // Any input starts the quiet period afresh. A false return may come from either time limit, so
    // the clock is compared with quiet_until to tell silence from an expired deadline.
    const auto quiet_until = Clock::now() + kQuietTime;
    if (!wait_readable(std::min(quiet_until, deadline))) {
      if (Clock::now() >= quiet_until) break;
      throw ReplyError("the line did not stay quiet for " + std::to_string(kQuietTime.count()) + " ms before asking " +
                       what + ": is another program sending on it?");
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
  // Taken after settling, so that time spent quieting the line does not shorten the wait for the
  // reply.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const ssize_t put = ::write(fd_, &letter, 1);
    if (put == 1) break;
    if (put < 0 && errno != EAGAIN && errno != EINTR) throw LinkError(path_ + ": cannot send: " + std::strerror(errno));
    // Each wait is capped at 10 ms, so the deadline and the cancel flag are checked often even
    // while the output stays full.
    pollfd p{fd_, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw ReplyError("cannot send " + what + within);
    if (cancel_ && *cancel_) throw Interrupted();
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 10)));
  }
  // Reading only what is still due keeps the reply from exceeding size: with 9 of 14 bytes in, at
  // most 5 more are taken.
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
    throw ReplyError("reply to " + what +
                     " followed by more bytes (a late reply to an earlier request?); asking "
                     "again once the line is quiet");
  // Reached only with a whole reply and, after a recovery, a line that then stayed quiet; the
  // throws above leave the flag false.
  in_step_ = true;
  return reply;
}

}  // namespace tovane::monitor
