// Rising and falling edges of one status or fault bit in a run's event log.
#pragma once

#include <cstdint>
#include <vector>

#include "recorder.h"

namespace tovane::sim::test {

struct Edges {
  std::vector<double> rise, fall;
};

inline Edges edges(const std::vector<StatusChange>& changes, uint32_t bit, bool fault) {
  Edges e;
  bool was = false;
  for (const auto& c : changes) {
    const bool is = ((fault ? c.fault : c.status) & bit) != 0;
    if (is && !was) e.rise.push_back(c.t_s);
    if (!is && was) e.fall.push_back(c.t_s);
    was = is;
  }
  return e;
}

}  // namespace tovane::sim::test
