/*
 * Opens a pseudo-terminal pair, passes bytes through its master side without waiting, and keeps a
 * symbolic link to a terminal's path. Failing to open the pair or to make the link throws; later
 * read and write failures show only as no bytes or a higher dropped count.
 */
#include "pty_port.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tovane::host {

namespace {
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("pseudo-terminal: ") + what + ": " + std::strerror(errno));
}
}  // namespace

PtyPort::PtyPort() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) fail("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    // The destructor does not run when the constructor throws, so the master is closed here.
    // close() may change errno, which fail() still has to report.
    const int saved = errno;
    ::close(master_);
    errno = saved;
    fail("grantpt/unlockpt");
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    const int saved = errno;
    ::close(master_);
    errno = saved;
    fail("ptsname");
  }
  path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY);
  if (slave_ < 0) {
    const int saved = errno;
    ::close(master_);
    errno = saved;
    fail("open slave");
  }
  termios t{};
  if (tcgetattr(slave_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
  }
  const int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
}

PtyPort::~PtyPort() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

std::size_t PtyPort::read(uint8_t* buffer, std::size_t n) {
  const ssize_t got = ::read(master_, buffer, n);
  // With nothing to read, the non-blocking master returns -1; that, like an error, counts as 0
  // bytes.
  return got > 0 ? static_cast<std::size_t>(got) : 0u;
}

void PtyPort::write(uint8_t byte) {
  if (::write(master_, &byte, 1) != 1) ++dropped_;
}

PtyLink::PtyLink(const std::string& link, const std::string& pty_path) : link_(link), pty_path_(pty_path) {
  std::error_code ec;
  // is_symlink does not follow the link, so a dangling one is replaced too. If another file holds
  // the name, create_symlink sets ec.
  if (std::filesystem::is_symlink(link, ec)) std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(pty_path, link, ec);
  if (ec) throw std::runtime_error("cannot make link " + link + ": " + ec.message());
}

PtyLink::~PtyLink() {
  std::error_code ec;
  if (std::filesystem::is_symlink(link_, ec) && std::filesystem::read_symlink(link_, ec) == pty_path_ && !ec)
    std::filesystem::remove(link_, ec);
}

}  // namespace tovane::host
