// What the image's code costs on the chip, counted while it runs: per handler
// and per main-loop service, calls, instructions and cycles (min / mean /
// max); the conversion interrupt split into its trip path (the calls that
// switched the gate pins off), its counting path (no trip; the
// capacitive-mode counter moved: a capacitive-mode sample, or the count
// running down after one) and its path at rest (no trip, the counter stays
// at 0: the call of every switching period out of capacitive mode); a whole main-loop pass, and the
// passes that started with the stage running and the rectifiers on (the
// converter's usual state); the interrupt load at the shortest
// and longest switching period seen (the PWM unit's period at the conversion
// interrupt, one interrupt per period) and at the shortest period the
// firmware may set (BRIDGE_PERIOD_MIN), from the longest calls seen; the
// deepest stack; where the longest of those running passes spent its cycles.
// Cycles come from the cycle table (cycle_table.h); handler
// figures include exception entry and return (or tail-chain), and exclude the
// handlers that preempted them; main-loop figures exclude all handlers. The
// services are inlined into main: a service runs from its mark (see
// main_loop_marks.h) to the next service's, counted at the start of the
// blocks that hold the marks.
#ifndef TOVANE_EMU_CYCLE_REPORT_H
#define TOVANE_EMU_CYCLE_REPORT_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cortex_m4.h"
#include "kernel.h"
#include "main_loop_marks.h"

namespace tovane::emu {

class CycleReport {
 public:
  // Watches the main loop's marks; create it after the chip model's reset.
  explicit CycleReport(CortexM4& cpu);
  void handler_started(int exception);
  void handler_done(int exception);
  void print(std::FILE* out) const;

  const Tally& conversion_at_rest() const { return conversion_at_rest_; }
  const Tally& conversion_counting() const { return conversion_counting_; }
  const Tally& conversion_trip() const { return conversion_trip_; }
  const Tally& pass() const { return pass_; }
  const Tally& running_pass() const { return running_pass_; }
  // One block of thread-mode code as it ran in a pass, and the service
  // (index into kMainLoopServices) it ran in.
  struct BlockRun {
    uint32_t address;
    uint32_t cycles;
    uint32_t instructions;
    std::size_t service;
  };
  // The blocks of the longest pass begun Running|SyncEn, in the order they ran
  // (handlers excluded): their cycles add up to that pass's.
  const std::vector<BlockRun>& longest_running_pass() const { return longest_running_blocks_; }
  // Where that pass's cycles went: per service (part of print()), and block
  // by block.
  void print_longest_running_pass(std::FILE* out) const;
  void print_longest_running_pass_blocks(std::FILE* out) const;
  // Longest conversion interrupt of `path` per BRIDGE_PERIOD_MIN, plus the
  // longest control tick per tick period, in percent (0 until both ran).
  double load_at_shortest_period(const Tally& path) const;

 private:
  // Cycles and instructions of one service in one pass.
  struct Share {
    uint64_t cycles = 0, instructions = 0;
  };
  using Shares = std::array<Share, kMainLoopServices.size()>;
  struct PeriodLoad {
    host::Cycles period = 0;
    uint64_t cycles = 0;
  };

  std::string function_name(uint32_t address, uint32_t& offset) const;
  void service_begins(std::size_t service);
  void pass_begins(uint64_t cycles, uint64_t instructions);

  CortexM4& cpu_;
  bool has_marks_ = false;
  std::array<Tally, kMainLoopServices.size()> services_{};
  std::size_t service_ = kMainLoopServices.size();  // the one running; none before the first mark
  uint64_t service_start_cycles_ = 0, service_start_instructions_ = 0;
  Shares pass_shares_{}, longest_running_shares_{};
  Tally conversion_at_rest_, conversion_counting_, conversion_trip_, pass_, running_pass_;
  bool pins_written_ = false;
  uint64_t pass_start_cycles_ = 0, pass_start_instructions_ = 0;
  bool pass_started_ = false;
  uint32_t status_address_ = 0;   // the image's Status_register (0: not found)
  uint32_t capmode_address_ = 0;  // the image's CapMode_counter (0: not found)
  uint32_t capmode_at_entry_ = 0;
  bool pass_running_ = false;    // the current pass started Running with SyncEn
  std::vector<BlockRun> pass_blocks_, longest_running_blocks_;
  host::Cycles this_period_ = 0;
  uint32_t tick_period_ = 1;
  PeriodLoad shortest_{host::kNever, 0}, longest_{};
};

}  // namespace tovane::emu

#endif
