// A pseudo-terminal standing in for the serial cable between the modelled chip
// and a serial program on the PC (picocom, a pyserial script, tovane-monitor).
//
// The program keeps the master side; the other program opens path(). The slave
// side is put into raw mode (no echo, no line editing, no CR/LF translation) and
// kept open here too: without that the master reads an error whenever no
// program has the slave open, and the line should simply be idle then. Bytes
// sent while nobody reads stay in the slave's input until a reader flushes or
// reads them; when that input is full, further bytes are dropped, as on a line
// without a listener. A pty has no bit rate: pacing is the caller's.
#ifndef TOVANE_HOST_PTY_PORT_H
#define TOVANE_HOST_PTY_PORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovane::host {

class PtyPort {
 public:
  // Throws std::runtime_error saying why when no pseudo-terminal can be had.
  PtyPort();
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // The device path for the other program, as /dev/pts/3.
  const std::string& path() const { return path_; }
  // The master side (non-blocking), for poll().
  int fd() const { return master_; }

  // Bytes the other program has written, up to `n`, without waiting.
  std::size_t read(uint8_t* buffer, std::size_t n);
  // One byte to the other program; dropped when its input is full.
  void write(uint8_t byte);
  uint64_t dropped() const { return dropped_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  uint64_t dropped_ = 0;
};

// A symbolic link to the pty under a name of the user's choice, so that a
// serial program can be given the same path every run. An existing link of
// that name is replaced, any other file is left alone (the constructor throws
// std::runtime_error saying why). At the end the link is removed only if it
// still points to this pty: another run may have taken the name since.
class PtyLink {
 public:
  PtyLink(const std::string& link, const std::string& pty_path);
  ~PtyLink();
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

 private:
  std::string link_;
  std::string pty_path_;
};

}  // namespace tovane::host

#endif
