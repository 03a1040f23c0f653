// Expected-transaction fake for register sequences: the writes (and the reads
// that matter) a piece of firmware must make, in order. It fails when an
// expected access is missing, when an extra write was made, when one comes out
// of order or with another value, and when a step expected as read-modify-write
// was a plain store.
#ifndef TOVANE_HOST_EXPECTED_SEQUENCE_H
#define TOVANE_HOST_EXPECTED_SEQUENCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "bus.h"

namespace tovane::host {

class ExpectedSequence {
 public:
  // reg = value
  ExpectedSequence& write(const void* cell, uint32_t value);
  // reg |= or &= : a read of reg directly followed by this write of value
  ExpectedSequence& rmw(const void* cell, uint32_t value_written);
  // a read of reg somewhere after the previous expected write
  ExpectedSequence& read(const void* cell);

  // "" when `log` (all accesses, in order) holds exactly these steps; otherwise
  // what is wrong, with the register names.
  std::string mismatch(const std::vector<Access>& log) const;

 private:
  enum class Kind { Write, Rmw, Read };
  struct Step {
    Kind kind;
    const void* cell;
    uint32_t value;
  };
  static std::string show(const Step& step);
  std::vector<Step> steps_;
};

}  // namespace tovane::host

#endif
