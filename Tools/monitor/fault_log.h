// The host-side record of a monitoring session: timestamped CSV rows of both
// replies, and a line whenever a fault bit rises or falls.
#ifndef TOVANE_TOOLS_MONITOR_FAULT_LOG_H
#define TOVANE_TOOLS_MONITOR_FAULT_LOG_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "replies.h"

namespace tovane::monitor {

// "2026-12-16T05:50:01.234Z"
std::string utc_timestamp(std::chrono::system_clock::time_point t);

std::string csv_header();
std::string csv_row(const std::string& timestamp, const StatusReply& status, const MeasureReply& measure);

// Fault-bit edges from one fault word to the next. The first word reports its
// bits as present at start.
class FaultEdges {
 public:
  std::vector<std::string> update(uint32_t fault);

 private:
  std::optional<uint32_t> last_;
};

}  // namespace tovane::monitor

#endif
