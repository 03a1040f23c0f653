// What a run leaves behind: the event log of status and fault changes, a CSV
// table per control tick, and a VCD file for GTKWave.
#ifndef TOVANE_SIM_RECORDER_H
#define TOVANE_SIM_RECORDER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Tovane_main.h"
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
  // Inline: asked after every conversion interrupt, tick and pass, and the
  // words rarely change.
  void check(double t_s) {
    const uint32_t s = Status_register, f = Fault_register;
    if (first_ || s != status_ || f != fault_) note(t_s, s, f);
  }
  const std::vector<StatusChange>& changes() const { return changes_; }
  // One line per change: "  1.095670 s  status RunReq|...  fault -".
  static std::string line(const StatusChange& c);

 private:
  void note(double t_s, uint32_t status, uint32_t fault);
  std::vector<StatusChange> changes_;
  bool first_ = true;
  uint32_t status_ = 0, fault_ = 0;
};

// The printed event log. At light load the firmware alternates between burst
// and normal operation once every few main-loop passes; a run of such changes
// (only SRbit_ExtCtrl and SRbit_BurstMode toggling, the fault word unchanged,
// the first of them entering or leaving burst operation) becomes one line
// when it ends:
//   "   2.200303 s  burst alternation: 812 changes from 2.200303 to 2.240010 s,
//    then status ...  fault -"
// Every other change, and every fault change, keeps its own line. A run ends
// with the next other change, after kQuietS without a change, or at finish().
class EventLogPrinter {
 public:
  static constexpr double kQuietS = 0.02;
  explicit EventLogPrinter(std::function<void(const std::string&)> print) : print_(std::move(print)) {}
  void add(const StatusChange& c);
  void idle(double t_s);  // ends a run that has been quiet since kQuietS before t_s
  void finish();

 private:
  bool alternation(const StatusChange& c) const;
  void end_run();
  std::function<void(const std::string&)> print_;
  bool have_last_ = false;
  StatusChange last_{};
  std::vector<StatusChange> run_;
};

// One row per `every` control ticks: time, period, dead time, gate activity,
// status and fault words, the firmware's measurements, and the plant (output
// voltage and input current as means over the last switching period, bus
// voltage and tank current at the tick, the sense filters' outputs). A row
// samples the tick: status and fault changes between ticks are in the event
// log and the VCD, with their times.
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
// bits at every change (status()), and analog values (output voltage and
// input current as switching-period means, tank current, command and
// switching frequency) as real variables at every control tick, between
// from_s and to_s.
class VcdWriter {
 public:
  VcdWriter(const std::string& path, double from_s, double to_s);  // throws std::runtime_error
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;
  void pins(Cycles t, uint32_t levels);
  // A status or fault change at t. Written once the pins before t are: the
  // plant, which notes them, may lag the kernel by a segment.
  void status(Cycles t, uint32_t status, uint32_t fault);
  void tick(ClosedLoop& loop);

 private:
  struct Pending {
    Cycles t;
    uint32_t status, fault;
  };
  void flush(Cycles until);
  bool in_window(Cycles t) const { return t >= from_ && t <= to_; }
  void stamp(Cycles t);
  std::FILE* file_;
  Cycles from_, to_;
  Cycles last_stamp_ = ~Cycles{0};
  uint32_t pins_ = ~0u, status_ = ~0u, fault_ = ~0u;
  std::vector<double> reals_;
  std::vector<Pending> pending_;
};

}  // namespace tovane::sim

#endif
