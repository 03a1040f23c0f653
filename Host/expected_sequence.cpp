/*
 * Keeps an ordered list of expected register accesses and compares a recorded log with it. The
 * builder calls append steps and return the object, so they chain in the order the accesses should
 * happen. The comparison walks the log once and reports the first difference as text, or an empty
 * string when everything fits.
 */
#include "expected_sequence.h"

#include <cstdio>

namespace tovane::host {

ExpectedSequence& ExpectedSequence::write(const void* cell, uint32_t value) {
  steps_.push_back({Kind::Write, cell, value});
  return *this;
}

ExpectedSequence& ExpectedSequence::rmw(const void* cell, uint32_t value_written) {
  steps_.push_back({Kind::Rmw, cell, value_written});
  return *this;
}

ExpectedSequence& ExpectedSequence::read(const void* cell) {
  steps_.push_back({Kind::Read, cell, 0});
  return *this;
}

std::string ExpectedSequence::show(const Step& s) {
  char buf[96];
  switch (s.kind) {
    case Kind::Write: std::snprintf(buf, sizeof buf, "write %s = 0x%08x", describe(s.cell).c_str(), s.value); break;
    case Kind::Rmw: std::snprintf(buf, sizeof buf, "read-modify-write %s -> 0x%08x", describe(s.cell).c_str(), s.value); break;
    case Kind::Read: std::snprintf(buf, sizeof buf, "read %s", describe(s.cell).c_str()); break;
  }
  return buf;
}

std::string ExpectedSequence::mismatch(const std::vector<Access>& log) const {
  std::size_t next = 0;
  for (std::size_t k = 0; k < log.size(); ++k) {
    const Access& a = log[k];
    const std::string where = "access #" + std::to_string(k) + " (" + describe(a) + "): ";
    if (next < steps_.size() && steps_[next].kind == Kind::Read && a.kind == Access::Read &&
        a.cell == steps_[next].cell) {
      ++next;
      continue;
    }
    // Reads that match no pending read step are ignored, whereas every write has to be the next
    // step.
    if (a.kind == Access::Read) continue;
    if (next >= steps_.size()) return where + "extra write after the last expected step";
    const Step& s = steps_[next];
    if (s.kind == Kind::Read) return where + "expected first: " + show(s);
    if (a.cell != s.cell || a.value != s.value) return where + "expected step " + std::to_string(next) + ": " + show(s);
    // The read must be the entry directly before the write: read A, write A passes, but read A,
    // read B, write A fails. That read may also have satisfied a preceding read step.
    if (s.kind == Kind::Rmw && (k == 0 || log[k - 1].kind != Access::Read || log[k - 1].cell != a.cell))
      return where + "expected a read-modify-write, found a plain store";
    ++next;
  }
  if (next < steps_.size()) return "missing step " + std::to_string(next) + ": " + show(steps_[next]);
  return "";
}

}  // namespace tovane::host
