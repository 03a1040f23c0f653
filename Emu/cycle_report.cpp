/*
 * Splits the emulated CPU's cycles and instructions among interrupt handlers, main-loop services
 * and whole passes, and prints them as a table with interrupt loads. Marks in the image drive the
 * thread side: reaching one closes the running service and opens the next, and the first service's
 * mark also closes the pass. The conversion interrupt is measured between handler_started() and
 * handler_done(), which sort each run by what happened in between. The print functions read what
 * has been gathered by then and change none of it.
 */
#include "cycle_report.h"

#include <cxxabi.h>

#include <cstdlib>

#include "Tovane_config.h"
#include "bus.h"
#include "host.h"

namespace tovane::emu {

namespace {

// Tallies are indexed by exception number, which is the IRQ number plus 16, as in
// CortexM4::raise().
constexpr int kConversion = 16 + VADC0_G0_0_IRQn;
void row(std::FILE* out, const std::string& name, const Tally& t) {
  // Without this exit the two means below would divide by zero.
  if (t.calls == 0) {
    std::fprintf(out, "  %-34s %10s\n", name.c_str(), "not run");
    return;
  }
  std::fprintf(out, "  %-34s %10llu %9.1f %7llu %9.1f %7llu\n", name.c_str(), static_cast<unsigned long long>(t.calls),
               static_cast<double>(t.instructions) / static_cast<double>(t.calls),
               static_cast<unsigned long long>(t.min_cycles), static_cast<double>(t.cycles) / static_cast<double>(t.calls),
               static_cast<unsigned long long>(t.max_cycles));
}

}  // namespace

// The callbacks registered here capture this, so the report must stay at its address for as long
// as the CPU or the bus can call them. Symbol addresses are tested against 0 before use, so an
// image lacking one loses just that distinction.
CycleReport::CycleReport(CortexM4& cpu) : cpu_(cpu) {
  if (const auto s = cpu.image().symbol("Status_register")) status_address_ = static_cast<uint32_t>(s->value);
  if (const auto s = cpu.image().symbol("CapMode_counter")) capmode_address_ = static_cast<uint32_t>(s->value);
  for (std::size_t i = 0; i < kMainLoopServices.size(); ++i) {
    for (const uint32_t mark : main_loop_marks(cpu.image(), i)) {
      cpu.on_address(mark, [this, i] { service_begins(i); });
      has_marks_ = true;
    }
  }
  // Blocks that ran before the first pass began belong to no pass and are dropped.
  cpu.set_thread_block_ran([this](uint32_t address, uint32_t cycles, uint32_t instructions) {
    if (pass_started_) pass_blocks_.push_back(BlockRun{address, cycles, instructions, service_});
  });
  // These callbacks see writes from thread mode too. The flag means something for the conversion
  // interrupt because handler_started() clears it on entry.
  host::bus().on_write(&PORT0->OUT, [this](uint32_t) { pins_written_ = true; });
  host::bus().on_write(&PORT0->IOCR4, [this](uint32_t) { pins_written_ = true; });
}

// In thread mode, the service that ran up to here ends and `service` begins;
// the first service begins a pass.
void CycleReport::service_begins(std::size_t service) {
  // A mark reached inside a handler must not end the interrupted service. The subtraction below
  // also relies on thread mode: finish_handler() adds to the handler totals when the outermost
  // handler ends, so halfway through one its cycles would count as the service's. For example,
  // 10000 cycles with 1500 in finished handlers give a thread clock of 8500.
  if (cpu_.in_handler()) return;
  const uint64_t c = cpu_.cycles() - cpu_.handler_cycles();
  const uint64_t i = cpu_.instructions() - cpu_.handler_instructions();
  // An index outside the table means that no service is open yet, so there is nothing to close.
  if (service_ < kMainLoopServices.size()) {
    const Share share{c - service_start_cycles_, i - service_start_instructions_};
    services_[service_].add(share.cycles, share.instructions);
    pass_shares_[service_] = share;
  }
  // Must come after the share above is stored: the last service's share still belongs to the pass
  // that pass_begins() closes and then resets.
  if (service == 0) pass_begins(c, i);
  service_ = service;
  service_start_cycles_ = c;
  service_start_instructions_ = i;
}

// A pass runs from one start of the first service to the next.
void CycleReport::pass_begins(uint64_t c, uint64_t i) {
  if (pass_started_) {
    const uint64_t cycles = c - pass_start_cycles_;
    pass_.add(cycles, i - pass_start_instructions_);
    // pass_running_ still holds the state sampled when the pass now ending began; a change of
    // status during the pass does not reclassify it.
    if (pass_running_) {
      // Compared before the add below, which takes this pass into the maximum. The saved blocks
      // and shares therefore belong to the pass whose cycles are printed as the longest; of equal
      // passes the first is kept.
      if (cycles > running_pass_.max_cycles) {
        longest_running_blocks_ = pass_blocks_;
        longest_running_shares_ = pass_shares_;
      }
      running_pass_.add(cycles, i - pass_start_instructions_);
    }
  }
  pass_blocks_.clear();
  pass_shares_ = Shares{};
  constexpr uint32_t kRunning = SRbit_Running | SRbit_SyncEn;
  // Both bits must be set; one alone does not make a running pass.
  pass_running_ = status_address_ != 0 && (cpu_.read32(status_address_) & kRunning) == kRunning;
  pass_started_ = true;
  pass_start_cycles_ = c;
  pass_start_instructions_ = i;
}

void CycleReport::handler_started(int exception) {
  if (exception != kConversion) return;
  pins_written_ = false;
  if (capmode_address_ != 0) capmode_at_entry_ = cpu_.read32(capmode_address_);
  // The switching period the PWM unit runs now (its timer counts core clocks):
  // one conversion interrupt per period.
  this_period_ = CCU80_CC80->PR.raw() + 1u;
}

// finish_handler() adds the run to the tally before it reports the end, so last_cycles is this
// run, without the handlers nested in it.
void CycleReport::handler_done(int exception) {
  // SysTick counts from LOAD down to 0, so a LOAD of 79999 is a period of 80000 clocks.
  if (exception == 15) tick_period_ = SysTick->LOAD.raw() + 1u;
  if (exception != kConversion) return;
  const Tally& t = cpu_.handler_tally(kConversion);
  // A pin write outranks a changed counter, so a run with both is a trip. Any difference in the
  // counter counts, up or down.
  const bool counted = capmode_address_ != 0 && cpu_.read32(capmode_address_) != capmode_at_entry_;
  (pins_written_ ? conversion_trip_ : counted ? conversion_counting_ : conversion_at_rest_)
      .add(t.last_cycles, t.last_instructions);
  if (this_period_ == 0) return;
  // A shorter period replaces the record even if its run was cheaper; at an equal period the
  // costlier run wins. After 600 cycles at 2000 clocks, a run of 500 at 1600 takes over, then one
  // of 550 at 1600.
  if (this_period_ < shortest_.period || (this_period_ == shortest_.period && t.last_cycles > shortest_.cycles)) {
    shortest_ = PeriodLoad{this_period_, t.last_cycles};
  }
  if (this_period_ > longest_.period || (this_period_ == longest_.period && t.last_cycles > longest_.cycles)) {
    longest_ = PeriodLoad{this_period_, t.last_cycles};
  }
}

// Adds two worst cases that need not have coincided. With a minimum period of 1600, 400 cycles are
// 25 %, and a tick of 4000 in 80000 adds 5 %, giving 30. A result of 0.0 stands for not measured.
double CycleReport::load_at_shortest_period(const Tally& path) const {
  const Tally& tick = cpu_.handler_tally(15);
  if (tick.calls == 0 || path.calls == 0) return 0.0;
  return 100.0 * (static_cast<double>(path.max_cycles) / BRIDGE_PERIOD_MIN +
                  static_cast<double>(tick.max_cycles) / static_cast<double>(tick_period_));
}

void CycleReport::print(std::FILE* out) const {
  std::fprintf(out,
               "cycles of the image (Cortex-M4 table, zero flash wait states; handlers with entry and return,\n"
               "without the handlers that preempted them; main-loop functions without any handler)\n");
  std::fprintf(out, "  %-34s %10s %9s %7s %9s %7s\n", "", "calls", "instr", "min", "mean", "max");
  row(out, "SysTick_Handler (control tick)", cpu_.handler_tally(15));
  row(out, "VADC0_G0_0_IRQHandler, at rest", conversion_at_rest_);
  row(out, "VADC0_G0_0_IRQHandler, counting", conversion_counting_);
  row(out, "VADC0_G0_0_IRQHandler, trip", conversion_trip_);
  row(out, "USIC0_0_IRQHandler (receive)", cpu_.handler_tally(16 + USIC0_0_IRQn));
  row(out, "USIC0_1_IRQHandler (transmit)", cpu_.handler_tally(16 + USIC0_1_IRQn));
  if (!has_marks_) std::fprintf(out, "  (the image has no main-loop marks Tovane_pass_*: passes not measured)\n");
  for (std::size_t i = 0; i < kMainLoopServices.size(); ++i) row(out, kMainLoopServices[i], services_[i]);
  row(out, "main-loop pass", pass_);
  row(out, "main-loop pass, Running|SyncEn", running_pass_);

  const Tally& tick = cpu_.handler_tally(15);
  const double tick_period = static_cast<double>(tick_period_);
  const double tick_load = tick.calls ? static_cast<double>(tick.max_cycles) / tick_period : 0.0;
  std::fprintf(out, "interrupt load (cycles of the longest call / period in core clocks):\n");
  std::fprintf(out, "  control tick: %llu of %.0f = %.1f %%\n", static_cast<unsigned long long>(tick.max_cycles),
               tick_period, 100.0 * tick_load);
  auto load = [&](const char* which, const PeriodLoad& p) {
    if (p.period == 0 || p.period == host::kNever) {
      std::fprintf(out, "  conversion interrupt at the %s period: none seen\n", which);
      return;
    }
    const double l = static_cast<double>(p.cycles) / static_cast<double>(p.period);
    // Dividing by 80 takes 80 core clocks per microsecond: 1600 clocks print as 20.00 us.
    std::fprintf(out, "  conversion interrupt at the %s switching period seen (%.2f us): %llu of %llu = %.1f %%; with the tick %.1f %%\n",
                 which, static_cast<double>(p.period) / 80.0, static_cast<unsigned long long>(p.cycles),
                 static_cast<unsigned long long>(p.period), 100.0 * l, 100.0 * (l + tick_load));
  };
  load("shortest", shortest_);
  load("longest", longest_);
  // Unlike load above, this sets the path's longest run at any period against the configured
  // minimum, so that period need not have occurred.
  auto load_at_shortest = [&](const char* path_name, const Tally& path) {
    std::fprintf(out, "  at the shortest period (%d clocks), %s: ", BRIDGE_PERIOD_MIN, path_name);
    if (tick.calls != 0 && path.calls != 0) {
      std::fprintf(out, "conversion interrupt %llu of %d + control tick = %.2f %%\n",
                   static_cast<unsigned long long>(path.max_cycles), BRIDGE_PERIOD_MIN, load_at_shortest_period(path));
    } else {
      std::fprintf(out, "not measured (no control tick or no such conversion interrupt ran)\n");
    }
  };
  load_at_shortest("at rest", conversion_at_rest_);
  load_at_shortest("counting", conversion_counting_);
  print_longest_running_pass(out);
  std::fprintf(out, "deepest stack: %u of %u bytes\n", cpu_.deepest_stack(), cpu_.stack_size());
  if (cpu_.faulted()) std::fprintf(out, "faults: %s\n", cpu_.last_fault().c_str());
}

std::string CycleReport::function_name(uint32_t address, uint32_t& offset) const {
  const ElfSymbol* f = cpu_.image().function_at(address);
  // Bit 0 of a Thumb function's symbol value is a state flag, not part of the address: for value
  // 0x08001235, address 0x08001240 is offset 0xc.
  offset = f ? address - static_cast<uint32_t>(f->value & ~uint64_t{1}) : 0u;
  if (f == nullptr) return "?";
  int status = 0;
  char* plain = abi::__cxa_demangle(f->name.c_str(), nullptr, nullptr, &status);
  // Names that are not mangled, such as those of C functions, fail to demangle and are used as
  // they are.
  std::string name = status == 0 && plain != nullptr ? plain : f->name;
  // The demangler allocates its result with malloc, so it is freed here, after the copy into name;
  // freeing null does nothing.
  std::free(plain);
  return name;
}

void CycleReport::print_longest_running_pass(std::FILE* out) const {
  if (longest_running_blocks_.empty()) return;
  std::fprintf(out, "longest main-loop pass, Running|SyncEn, %llu cycles, by service (instructions, cycles):\n",
               static_cast<unsigned long long>(running_pass_.max_cycles));
  // A service that did not run in that pass shows zeros, since the shares are reset at each pass
  // start.
  for (std::size_t i = 0; i < kMainLoopServices.size(); ++i) {
    std::fprintf(out, "  %-34s %9llu %7llu\n", kMainLoopServices[i],
                 static_cast<unsigned long long>(longest_running_shares_[i].instructions),
                 static_cast<unsigned long long>(longest_running_shares_[i].cycles));
  }
}

void CycleReport::print_longest_running_pass_blocks(std::FILE* out) const {
  std::fprintf(out, "longest main-loop pass, Running|SyncEn, block by block (address, function+offset, service, "
                    "instructions, cycles with the branch refill):\n");
  for (const BlockRun& b : longest_running_blocks_) {
    uint32_t offset = 0;
    const std::string name = function_name(b.address, offset);
    const char* service = b.service < kMainLoopServices.size() ? kMainLoopServices[b.service] : "?";
    std::fprintf(out, "  0x%08x %s+0x%x %s %u %u\n", b.address, name.c_str(), offset, service, b.instructions,
                 b.cycles);
  }
}

}  // namespace tovane::emu
