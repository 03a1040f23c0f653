/*
 * Turns decoded replies into the text that the log command keeps: UTC timestamps, CSV rows and
 * messages about fault bits. The free functions hold no state; FaultEdges alone remembers a fault
 * word from one call to the next.
 */
#include "fault_log.h"

#include <cstdio>
#include <ctime>

namespace tovane::monitor {

std::string utc_timestamp(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// The column order must match the values that csv_row prints.
std::string csv_header() {
  return "time,Status_register,Fault_register,Uin_filtered,Iin_filtered,Fout_real,frequency_kHz,CapMode_counter\n";
}

std::string csv_row(const std::string& timestamp, const StatusReply& s, const MeasureReply& m) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s,%u,%u,%d,%d,%d,%s,%d\n", timestamp.c_str(), s.status, s.fault, m.uin, m.iin,
                m.fout, khz(m.fout).c_str(), m.capmode);
  return buf;
}

// Rises are listed before falls, and last_ is replaced only after both comparisons: from 0101 to
// 0110 in binary, 0010 rose and 0001 fell.
std::vector<std::string> FaultEdges::update(uint32_t fault) {
  std::vector<std::string> lines;
  if (!last_) {
    for (const auto& name : fault_bit_names(fault)) lines.push_back("fault " + name + " present at start");
  } else {
    for (const auto& name : fault_bit_names(fault & ~*last_)) lines.push_back("fault " + name + " rose");
    for (const auto& name : fault_bit_names(*last_ & ~fault)) lines.push_back("fault " + name + " fell");
  }
  last_ = fault;
  return lines;
}

}  // namespace tovane::monitor
