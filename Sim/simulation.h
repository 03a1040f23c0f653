// One run of a scenario: the closed loop with its recorders, progress
// indicator and optional serial line on a pseudo-terminal.
#ifndef TOVANE_SIM_SIMULATION_H
#define TOVANE_SIM_SIMULATION_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "closed_loop.h"
#include "recorder.h"
#include "scenario.h"

namespace tovane::sim {

struct RunOptions {
  std::optional<PlantKind> plant;  // instead of the scenario's own
  Cycles pass_clocks = 800;        // main-loop pass cost, 10 us
  double duration_s = 0.0;         // 0: the scenario's
  std::string csv_path;            // empty: no CSV
  unsigned csv_every = 1;          // a row every n control ticks
  std::string vcd_path;            // empty: no VCD
  double vcd_from_s = 0.0, vcd_to_s = 1e12;
  bool progress = false;           // on stderr
  bool serial = false;             // UART on a pty, paced to the wall clock
  std::string link_path;           // with serial: also a symbolic link to the pty
  // With serial: after the scenario's end the converter runs on at its final
  // state (pty open) for as long as this returns true.
  std::function<bool()> hold;
  // Each status or fault change as it happens (event-log lines); a run of
  // burst alternation is one line when it ends (EventLogPrinter).
  std::function<void(const std::string&)> print;
  // Told the pty path when serial is on.
  std::function<void(const std::string&)> announce;
  // For tests and tools: called once the loop exists, and after every pass
  // (false ends the run early).
  std::function<void(ClosedLoop&)> setup;
  std::function<bool(ClosedLoop&)> after_pass;
  std::function<void(ClosedLoop&)> at_end;  // with the loop as the run left it
  // After every control tick and every conversion interrupt.
  std::function<void()> on_tick, on_conversion;
};

struct RunResult {
  std::vector<StatusChange> changes;
  PlantKind plant = PlantKind::Exact;
  double simulated_s = 0.0;
  double wall_s = 0.0;
  // At the end, means over the last switching period.
  double output_v = 0.0;
  double input_a = 0.0;
};

// Resets the chip model, runs the firmware's main through the scenario, and
// leaves the chip model reset again. Throws std::runtime_error when an output
// file or the pty cannot be had.
RunResult run_scenario(const Scenario& scenario, const RunOptions& options);

}  // namespace tovane::sim

#endif
