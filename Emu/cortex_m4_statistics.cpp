// What the emulated CPU counts about the code it runs: stack depth, calls of
// watched functions, actions at addresses.
#include <cstring>

#include "cortex_m4.h"
#include "cortex_m4_constants.h"

namespace tovane::emu {

namespace {
using namespace core;
}  // namespace

// ------------------------------------------------------------------ statistics

uint32_t CortexM4::deepest_stack() const {
  for (uint32_t a = stack_bottom_; a + 4 <= stack_top_; a += 4) {
    uint32_t v;
    std::memcpy(&v, psram_.data() + (a - kPsramBase), 4);
    if (v != kStackPaint) return stack_top_ - a;
  }
  return 0;
}

void CortexM4::tally_calls_to(uint32_t function) {
  watched_.push_back(Watched{function & ~1u, {}, false, 0, 0, 0, 0, 0, 0});
  ++watch_entries_;
}

const Tally* CortexM4::call_tally(uint32_t function) const {
  for (const auto& w : watched_) {
    if (w.function == (function & ~1u)) return &w.tally;
  }
  return nullptr;
}

void CortexM4::on_address(uint32_t address, std::function<void()> f) {
  address_actions_.emplace_back(address & ~1u, std::move(f));
}

// Calls of the watched functions from thread mode: entered when a block
// starts at the function, left when a block starts at the return address
// with the stack pointer back where it was.
void CortexM4::watch_calls(uint32_t address) {
  if (!active_.empty()) return;
  if (inside_watch_ >= 0) {
    Watched& w = watched_[static_cast<std::size_t>(inside_watch_)];
    if (address == w.return_address && reg(UC_ARM_REG_SP) == w.sp) {
      const uint64_t handlers = handler_cycles_ - w.start_handler_cycles;
      const uint64_t handler_instr = handler_instructions_ - w.start_handler_instructions;
      w.tally.add(cycles_ - w.start_cycles - handlers, instructions_ - w.start_instructions - handler_instr);
      inside_watch_ = -1;
    }
    return;
  }
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    Watched& w = watched_[i];
    if (w.function != address) continue;
    w.return_address = reg(UC_ARM_REG_LR) & ~1u;
    w.sp = reg(UC_ARM_REG_SP);
    w.start_cycles = cycles_;
    w.start_instructions = instructions_;
    w.start_handler_cycles = handler_cycles_;
    w.start_handler_instructions = handler_instructions_;
    inside_watch_ = static_cast<int>(i);
    return;
  }
}

}  // namespace tovane::emu
