/*
 * Turns a running simulation into text: readable status and fault lines, a table of samples, and a
 * waveform dump. The event log stores a change with its time; the printer takes changes one by one
 * and holds back burst alternations until their run ends, so it needs the closing call to print
 * the last run. The table writer samples the loop and the firmware's global registers on a tick.
 * The dump writer gets pin edges directly but queues status changes, and releases them when pins,
 * a tick or its destructor reach their time.
 */
#include "recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Tovane_main.h"
#include "ccu80_model.h"

namespace tovane::sim {

namespace {
const char* const kStatusNames[8] = {"STB", "Running", "SyncEn", "TonEn", "AftSt", "ExtCtrl", "RunReq", "BurstMode"};
const char* const kFaultNames[5] = {"External", "OverCurr", "OpenLoop", "Uinput", "CapMode"};

std::string bits(uint32_t word, const char* const* names, unsigned n) {
  std::string out;
  for (unsigned k = 0; k < n; ++k) {
    if (word & (1u << k)) out += (out.empty() ? "" : "|") + std::string(names[k]);
  }
  return out.empty() ? "-" : out;
}

// Throws instead of returning null, so a constructed writer holds an open file and its destructor
// can close it unconditionally.
std::FILE* open_for_writing(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  return f;
}

// Which power-stage pins follow their timers (1) rather than a latch (0):
// bridge in bit 0, rectifiers in bit 1.
unsigned gate_activity(ClosedLoop& loop) {
  // A pin that is high with all timer outputs high and low with all of them low follows its timer;
  // a latched pin reads the same both times and drops out.
  const uint32_t following = loop.ccu().pin_levels(~0u) & ~loop.ccu().pin_levels(0);
  return ((following & (host::kPinHighGate | host::kPinLowGate)) ? 1u : 0u) |
         ((following & (host::kPinsSr1 | host::kPinsSr2)) ? 2u : 0u);
}

// The timer counts from 0 to period inclusive at 80 MHz, hence the + 1: a period of 639 gives 80e6
// / 640 = 125 kHz.
double switching_hz(int period) { return 80e6 / (period + 1); }
}  // namespace

std::string status_bits(uint32_t status) { return bits(status, kStatusNames, 8); }
std::string fault_bits(uint32_t fault) { return bits(fault, kFaultNames, 5); }

// Clearing first_ ends the special case by which the first check logs the starting words even when
// they equal the initial zeros.
void EventLog::note(double t_s, uint32_t s, uint32_t f) {
  first_ = false;
  status_ = s;
  fault_ = f;
  changes_.push_back({t_s, s, f});
}

std::string EventLog::line(const StatusChange& c) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%11.6f s  status %-40s fault %s", c.t_s, status_bits(c.status).c_str(),
                fault_bits(c.fault).c_str());
  return buf;
}

namespace {
constexpr uint32_t kAlternatingBits = (1u << 5) | (1u << 7);  // SRbit_ExtCtrl, SRbit_BurstMode
constexpr uint32_t kBurstBit = 1u << 7;
}  // namespace

bool EventLogPrinter::alternation(const StatusChange& c) const {
  // The first change has nothing to compare with, so it gets its own line.
  if (!have_last_ || c.fault != last_.fault) return false;
  if ((c.status ^ last_.status) & ~kAlternatingBits) return false;
  // A run opens only if the burst bit is set before or after the change; once open, toggles of bit
  // 5 alone extend it. From 0x22 to 0x82 differs by 0xA0, inside the mask, and bit 7 is set
  // afterwards, so it opens a run.
  return !run_.empty() || ((c.status | last_.status) & kBurstBit) != 0;
}

void EventLogPrinter::add(const StatusChange& c) {
  // Close a stale run before classifying, so that a change 0.03 s after the last one is judged as
  // a possible start of a new run.
  if (!run_.empty() && c.t_s - run_.back().t_s > kQuietS) end_run();
  if (alternation(c)) {
    run_.push_back(c);
  } else {
    // Print the held run first to keep the output in time order.
    end_run();
    print_(EventLog::line(c));
  }
  have_last_ = true;
  last_ = c;
}

void EventLogPrinter::idle(double t_s) {
  if (!run_.empty() && t_s - run_.back().t_s > kQuietS) end_run();
}

void EventLogPrinter::finish() { end_run(); }

void EventLogPrinter::end_run() {
  // A single held change is no alternation worth summing up and prints as an ordinary line.
  if (run_.size() == 1) {
    print_(EventLog::line(run_.front()));
  } else if (run_.size() > 1) {
    const StatusChange& first = run_.front();
    const StatusChange& last = run_.back();
    char buf[200];
    std::snprintf(buf, sizeof buf, "%11.6f s  burst alternation: %zu changes from %.6f to %.6f s, then status %s  fault %s",
                  first.t_s, run_.size(), first.t_s, last.t_s, status_bits(last.status).c_str(),
                  fault_bits(last.fault).c_str());
    print_(buf);
  }
  run_.clear();
}

CsvWriter::CsvWriter(const std::string& path, unsigned every) : file_(open_for_writing(path)), every_(every ? every : 1) {
  std::fputs(
      "time_s,period_ticks,deadtime_ticks,switching_hz,gates,status,fault,Iin_real,Uin_real,Fout_real,"
      "Iin_limitation,CapMode_counter,command_hz,output_v,input_a,bus_v,tank_a,load_ohm,input_sense_a,output_sense_v\n",
      file_);
}

CsvWriter::~CsvWriter() { std::fclose(file_); }

void CsvWriter::tick(ClosedLoop& loop) {
  // With every_ = 4 the rows fall on calls 4, 8, 12; the constructor turns 0 into 1, a row per
  // call.
  if (++count_ < every_) return;
  count_ = 0;
  const int period = PWM_period;
  std::fprintf(file_, "%.7f,%d,%d,%.0f,%u,%u,%u,%d,%d,%d,%d,%d,%.0f,%.4f,%.4f,%.2f,%.3f,%g,%.4f,%.4f\n", loop.time_s(), period,
               static_cast<int>(PWM_deadtime), switching_hz(period), gate_activity(loop),
               static_cast<unsigned>(Status_register), static_cast<unsigned>(Fault_register),
               static_cast<int>(Iin_real), static_cast<int>(Uin_real), static_cast<int>(Fout_real),
               static_cast<int>(Iin_limitation), static_cast<int>(CapMode_counter), loop.command_hz(),
               loop.output_voltage_period_mean(), loop.source_current_period_mean(), loop.bus_voltage(),
               loop.tank_current(), loop.load_resistance(), loop.sensed_input_current(), loop.sensed_output_voltage());
}

// ---------------------------------------------------------------- VCD
namespace {
struct RealVar {
  const char* id;
  const char* name;
};
const RealVar kReals[] = {{"v", "output_v"},   {"i", "input_a"},      {"t", "tank_a"},
                          {"c", "command_hz"}, {"f", "switching_hz"}, {"d", "deadtime_ticks"}};
// Beyond the longest run, and far below the 2^64 clocks (7000 years) that a
// window end of "never" would overflow.
constexpr double kLongestS = 1e6;
const char* const kPinIds[4] = {"H", "L", "1", "2"};
const char* const kPinNames[4] = {"gate_high", "gate_low", "gate_sr1", "gate_sr2"};
}  // namespace

VcdWriter::VcdWriter(const std::string& path, double from_s, double to_s)
    : file_(open_for_writing(path)), from_(clocks_of(std::min(from_s, kLongestS))), to_(clocks_of(std::min(to_s, kLongestS))) {
  std::fputs("$comment Tovane simulator: gate pins, status and fault bits, analog values $end\n", file_);
  std::fputs("$timescale 1ps $end\n$scope module converter $end\n", file_);
  for (unsigned k = 0; k < 4; ++k) std::fprintf(file_, "$var wire 1 %s %s $end\n", kPinIds[k], kPinNames[k]);
  for (unsigned k = 0; k < 8; ++k) std::fprintf(file_, "$var wire 1 s%u SRbit_%s $end\n", k, kStatusNames[k]);
  for (unsigned k = 0; k < 5; ++k) std::fprintf(file_, "$var wire 1 f%u FRbit_%s $end\n", k, kFaultNames[k]);
  for (const auto& r : kReals) std::fprintf(file_, "$var real 64 %s %s $end\n", r.id, r.name);
  std::fputs("$upscope $end\n$enddefinitions $end\n", file_);
  // A value no measurement takes, so the first tick inside the window writes all the reals.
  reals_.assign(std::size(kReals), -1e300);
}

VcdWriter::~VcdWriter() {
  // Write out what is still queued while the file is open.
  flush(~Cycles{0});
  std::fclose(file_);
}

void VcdWriter::stamp(Cycles t) {
  // Changes at the same clock share one time stamp.
  if (t == last_stamp_) return;
  last_stamp_ = t;
  // Callers check the window first, so t stays within about 8e13 clocks and the product near 1e18,
  // which fits 64 bits.
  std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(t) * 12500ull);  // 12.5 ns per clock
}

void VcdWriter::pins(Cycles t, uint32_t levels) {
  // Queued changes up to t must go out before this edge, or the time stamps would run backwards.
  flush(t);
  if (!in_window(t)) return;
  const uint32_t map[4] = {host::kPinHighGate, host::kPinLowGate, host::kPinsSr1, host::kPinsSr2};
  for (unsigned k = 0; k < 4; ++k) {
    const bool now = (levels & map[k]) != 0, before = (pins_ & map[k]) != 0;
    // All ones marks that nothing has been written yet: the first call inside the window writes
    // all four pins, later ones only those that changed.
    if (pins_ != ~0u && now == before) continue;
    stamp(t);
    std::fprintf(file_, "%c%s\n", now ? '1' : '0', kPinIds[k]);
  }
  pins_ = levels;
}

void VcdWriter::status(Cycles t, uint32_t status, uint32_t fault) { pending_.push_back({t, status, fault}); }

// Stops at the first entry later than until, so entries must be queued in time order. Those
// outside the window are dropped without touching status_ and fault_, so the first one inside
// writes all 13 bits.
void VcdWriter::flush(Cycles until) {
  std::size_t n = 0;
  for (; n < pending_.size() && pending_[n].t <= until; ++n) {
    const Pending& p = pending_[n];
    if (!in_window(p.t)) continue;
    for (unsigned k = 0; k < 8; ++k) {
      if (status_ != ~0u && ((p.status ^ status_) & (1u << k)) == 0) continue;
      stamp(p.t);
      std::fprintf(file_, "%us%u\n", (p.status >> k) & 1u, k);
    }
    for (unsigned k = 0; k < 5; ++k) {
      if (fault_ != ~0u && ((p.fault ^ fault_) & (1u << k)) == 0) continue;
      stamp(p.t);
      std::fprintf(file_, "%uf%u\n", (p.fault >> k) & 1u, k);
    }
    status_ = p.status;
    fault_ = p.fault;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

void VcdWriter::tick(ClosedLoop& loop) {
  // In a control tick's observer the plant, and the pins noted with it, have
  // reached the tick: the time stamps stay in order.
  const Cycles t = host::kernel().now();
  flush(t);
  if (!in_window(t)) return;
  // The order must match kReals, as the index selects the identifier.
  const double values[] = {loop.output_voltage_period_mean(), loop.source_current_period_mean(),
                           loop.tank_current(),  loop.command_hz(),
                           switching_hz(PWM_period), static_cast<double>(PWM_deadtime)};
  for (std::size_t k = 0; k < std::size(kReals); ++k) {
    if (values[k] == reals_[k]) continue;
    reals_[k] = values[k];
    stamp(t);
    std::fprintf(file_, "r%.6g %s\n", values[k], kReals[k].id);
  }
}

}  // namespace tovane::sim
