// What a run leaves behind: the event log of status and fault changes, a CSV
// table per control tick, and a VCD file for GTKWave.
#ifndef TOVANE_SIM_RECORDER_H
#define TOVANE_SIM_RECORDER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "closed_loop.h"

namespace tovane::sim {

struct StatusChange {
  double t_s;
  uint32_t status;
  uint32_t fault;
};

// Names of the bits set in a status or fault word: "Running|ExtCtrl".
std::string status_bits(uint32_t status);
std::string fault_bits(uint32_t fault);

// Notes every change of Status_register and Fault_register; call check()
// wherever they may have changed (after handlers and passes).
class EventLog {
 public:
  void check(double t_s);
  const std::vector<StatusChange>& changes() const { return changes_; }
  // One line per change: "  1.095670 s  status RunReq|...  fault -".
  static std::string line(const StatusChange& c);

 private:
  std::vector<StatusChange> changes_;
  bool first_ = true;
  uint32_t status_ = 0, fault_ = 0;
};

// One row per `every` control ticks: time, period, dead time, gate activity,
// status and fault words, the firmware's measurements, and the plant.
class CsvWriter {
 public:
  CsvWriter(const std::string& path, unsigned every);  // throws std::runtime_error
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;
  void tick(ClosedLoop& loop);

 private:
  std::FILE* file_;
  unsigned every_;
  unsigned count_ = 0;
};

// Value change dump: the four gate pins at every edge, the status and fault
// bits, and analog values (output voltage, input current, tank current,
// command and switching frequency) as real variables at every control tick,
// between from_s and to_s.
class VcdWriter {
 public:
  VcdWriter(const std::string& path, double from_s, double to_s);  // throws std::runtime_error
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;
  void pins(Cycles t, uint32_t levels);
  void tick(ClosedLoop& loop);

 private:
  bool in_window(Cycles t) const { return t >= from_ && t <= to_; }
  void stamp(Cycles t);
  std::FILE* file_;
  Cycles from_, to_;
  Cycles last_stamp_ = ~Cycles{0};
  uint32_t pins_ = ~0u, status_ = ~0u, fault_ = ~0u;
  std::vector<double> reals_;
};

}  // namespace tovane::sim

#endif
