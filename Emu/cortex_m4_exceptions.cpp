// The Cortex-M4 exception model of the emulated CPU: pending and priority,
// entry with the 8- or 26-word frame and lazy floating-point stacking,
// EXC_RETURN with tail-chaining, HardFault; and the tests' events placed
// before one instruction.
#include <bit>
#include <cstring>

#include "cortex_m4.h"
#include "cortex_m4_constants.h"
#include "host.h"

namespace tovane::emu {

namespace {
using namespace core;
const int kFrameRegs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
}  // namespace

void CortexM4::before_instruction(uint64_t instruction, std::function<void()> action) {
  if (!code_hook_added_) {
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(code_hook), this, kFlashBase,
                      kFlashBase + kFlashSize - 1u),
          "instruction hook");
    code_hook_added_ = true;
  }
  inject_countdown_ = instruction;
  inject_action_ = std::move(action);
}

void CortexM4::code_hook(uc_struct*, uint64_t address, uint32_t, void* self) {
  auto* cpu = static_cast<CortexM4*>(self);
  // Inside an IT block the core may take an exception too (its frame saves the
  // IT state), but the engine keeps that state out of reach between the
  // instructions of a block: an event placed there waits for the block's end.
  const bool in_it_block = cpu->it_left_ > 0;
  if (in_it_block) --cpu->it_left_;
  const uint8_t* code = cpu->memory(static_cast<uint32_t>(address), 2);
  const unsigned hw = code != nullptr ? (code[0] | (code[1] << 8)) : 0u;
  const bool is_it = (hw & 0xFF00u) == 0xBF00u && (hw & 0xFu) != 0u;
  if (is_it) cpu->it_left_ = 4 - std::countr_zero(hw & 0xFu);
  if (!cpu->inject_action_) return;
  if (cpu->inject_countdown_ != 0) {
    --cpu->inject_countdown_;
    return;
  }
  if (in_it_block) return;
  cpu->it_left_ = 0;  // an IT instruction not run yet runs again after the handler
  auto action = std::move(cpu->inject_action_);
  cpu->inject_action_ = nullptr;
  action();
  if (cpu->pending_count_ == 0) return;
  const int e = cpu->most_urgent_pending(cpu->execution_priority());
  if (e != kNoException) {
    cpu->previous_ = nullptr;
    cpu->enter(e, static_cast<uint32_t>(address));  // the PC write skips this instruction until the return
  }
}

bool CortexM4::take_pending() {
  if (pending_count_ == 0) return false;
  const int e = most_urgent_pending(execution_priority());
  if (e == kNoException) return false;
  enter(e, pc());
  return true;
}

// ------------------------------------------------------------------ exceptions

void CortexM4::raise(int irqn) {
  const int e = irqn == SysTick_IRQn ? kSysTickException : 16 + irqn;
  if (e < 0 || e >= 128 || pending_[e]) return;
  pending_[e] = true;
  ++pending_count_;
}

int CortexM4::priority_of(int exception) const {
  if (exception == kHardFault) return -1;
  if (exception >= 16) return NVIC->IP[exception - 16].raw();
  if (exception >= 4) return SCB->SHP[exception - 4].raw();
  return -2;
}

bool CortexM4::enabled(int exception) const {
  if (exception < 16) return true;
  const int irqn = exception - 16;
  return (NVIC->ISER[irqn >> 5].raw() >> (irqn & 31)) & 1u;
}

int CortexM4::execution_priority() const {
  int p = active_.empty() ? kThreadPriority : active_.back().priority;
  if (reg(UC_ARM_REG_PRIMASK) & 1u) return std::min(p, 0);
  const int basepri = static_cast<int>(reg(UC_ARM_REG_BASEPRI) & 0xFFu);
  if (basepri != 0 && basepri < p) p = basepri;
  return p;
}

int CortexM4::most_urgent_pending(int below) const {
  int best = kNoException;
  int best_priority = below;
  for (int e = 0; e < 128; ++e) {
    if (!pending_[e] || !enabled(e)) continue;
    const int p = priority_of(e);
    if (p < best_priority) {  // strict: the lower exception number wins a tie
      best = e;
      best_priority = p;
    }
  }
  return best;
}

void CortexM4::fault(const std::string& why) {
  ++fault_count_;
  last_fault_ = why;
}

// Stacks the context and starts the handler of `exception`; `return_address`
// is the first instruction not yet run.
void CortexM4::enter(int exception, uint32_t return_address) {
  if (exception == kHardFault && !active_.empty() && active_.back().exception == kHardFault) {
    // A fault inside the fault handler: the chip locks up. Park the core.
    fault("lockup: fault in HardFault");
    stop_requested_ = true;
    uc_emu_stop(uc_);
    return;
  }
  const uint32_t control = reg(UC_ARM_REG_CONTROL);
  const bool fp_frame = (control & kControlFpca) != 0;
  const uint32_t frame_size = fp_frame ? 0x68u : 0x20u;
  const uint32_t sp = reg(UC_ARM_REG_SP);
  const bool align = (SCB->CCR.raw() & kCcrStkAlign) != 0;
  uint32_t frame = sp - frame_size;
  const bool realigned = align && (frame & 4u) != 0;
  if (align) frame &= ~7u;
  uint32_t xpsr = reg(UC_ARM_REG_XPSR) & ~0x1FFu;
  if (!active_.empty()) xpsr |= static_cast<uint32_t>(active_.back().exception);
  if (realigned) xpsr |= kXpsrFrameAligned;
  uint32_t words[8];
  for (int i = 0; i < 6; ++i) words[i] = reg(kFrameRegs[i]);
  words[6] = return_address & ~1u;
  words[7] = xpsr;
  if (!store_words(frame, words, 8)) {
    fault("stack overflow: exception frame outside RAM");
    stop_requested_ = true;
    uc_emu_stop(uc_);
    return;
  }
  const uint64_t start = cycles_;
  cycles_ += kExceptionEntry;
  if (fp_frame) {
    if (FPU->FPCCR.raw() & kFpccrLspen) {
      lazy_fp_pending_ = true;
      lazy_fp_address_ = frame + 0x20u;
      FPU->FPCAR.set_raw(lazy_fp_address_);
      FPU->FPCCR.set_raw(FPU->FPCCR.raw() | kFpccrLspact);
    } else {
      lazy_fp_address_ = frame + 0x20u;
      lazy_fp_pending_ = true;
      preserve_fp_state();
    }
  }
  set_reg(UC_ARM_REG_SP, frame);
  set_reg(UC_ARM_REG_CONTROL, control & kControlBits & ~kControlFpca);
  const uint32_t lr = (active_.empty() ? kExcReturnThreadMsp : kExcReturnHandler) & ~(fp_frame ? kExcReturnBasicFrame : 0u);
  start_handler(exception, lr, start);
}

void CortexM4::start_handler(int exception, uint32_t exc_return, uint64_t start_cycles) {
  pending_[exception] = false;
  --pending_count_;
  if (pending_count_ < 0) pending_count_ = 0;
  active_.push_back(Active{exception, priority_of(exception), start_cycles, instructions_});
  set_reg(UC_ARM_REG_LR, exc_return);
  // An exception taken inside an IT block: its state is in the frame, and the
  // handler's own instructions are not conditioned by it.
  set_reg(UC_ARM_REG_XPSR, reg(UC_ARM_REG_XPSR) & ~kXpsrItState);
  const uint32_t vector = read32_any(SCB->VTOR.raw() + 4u * static_cast<uint32_t>(exception));
  set_reg(UC_ARM_REG_PC, vector | 1u);
  previous_ = nullptr;
  if (handler_started_) handler_started_(exception);
}

// The floating-point registers of the interrupted context into the space its
// frame reserved: done when the handler first uses the FPU.
void CortexM4::preserve_fp_state() {
  uint32_t words[17];
  for (int i = 0; i < 16; ++i) words[i] = reg(UC_ARM_REG_S0 + i);
  words[16] = reg(UC_ARM_REG_FPSCR);
  store_words(lazy_fp_address_, words, 17);
  lazy_fp_pending_ = false;
  FPU->FPCCR.set_raw(FPU->FPCCR.raw() & ~kFpccrLspact);
  cycles_ += kLazyFpStacking;
}

void CortexM4::exception_return(uint32_t exc_return) {
  const Active done = active_.back();
  active_.pop_back();
  const int return_priority = execution_priority();
  const int next = pending_count_ != 0 ? most_urgent_pending(return_priority) : kNoException;
  if (next != kNoException) {
    // Tail-chain: the frame stays, the next handler starts at once.
    finish_handler(done);
    const uint64_t start = cycles_;
    cycles_ += kTailChain;
    start_handler(next, exc_return, start);
    return;
  }
  cycles_ += kExceptionReturn;
  const uint32_t frame = reg(UC_ARM_REG_SP);
  uint32_t words[8] = {};
  if (!load_words(frame, words, 8)) {
    fault("exception return: frame outside RAM");
    active_.push_back(done);
    enter(kHardFault, exc_return);
    return;
  }
  for (int i = 0; i < 6; ++i) set_reg(kFrameRegs[i], words[i]);
  const bool fp_frame = (exc_return & kExcReturnBasicFrame) == 0u;
  uint32_t sp = frame + (fp_frame ? 0x68u : 0x20u);
  if (fp_frame) {
    if (lazy_fp_pending_ && lazy_fp_address_ == frame + 0x20u) {
      lazy_fp_pending_ = false;  // never used by the handler: the registers are still the context's
      FPU->FPCCR.set_raw(FPU->FPCCR.raw() & ~kFpccrLspact);
    } else {
      uint32_t fp[17];
      load_words(frame + 0x20u, fp, 17);
      for (int i = 0; i < 16; ++i) set_reg(UC_ARM_REG_S0 + i, fp[i]);
      set_reg(UC_ARM_REG_FPSCR, fp[16]);
    }
  }
  if (words[7] & kXpsrFrameAligned) sp |= 4u;
  set_reg(UC_ARM_REG_SP, sp);
  const uint32_t control = reg(UC_ARM_REG_CONTROL) & kControlBits;
  set_reg(UC_ARM_REG_CONTROL, fp_frame ? (control | kControlFpca) : (control & ~kControlFpca));
  set_reg(UC_ARM_REG_XPSR, (words[7] & ~0x3FFu) | (1u << 24));
  set_reg(UC_ARM_REG_PC, words[6] | 1u);
  finish_handler(done);
  previous_ = nullptr;
}

void CortexM4::finish_handler(const Active& done) {
  const uint64_t total = cycles_ - done.start_cycles;
  const uint64_t total_instr = instructions_ - done.start_instructions;
  handler_tally_[done.exception].add(total - done.nested_cycles, total_instr - done.nested_instructions);
  if (!active_.empty()) {
    active_.back().nested_cycles += total;
    active_.back().nested_instructions += total_instr;
  } else {
    handler_cycles_ += total;
    handler_instructions_ += total_instr;
  }
  if (handler_done_) handler_done_(done.exception);
}

bool CortexM4::store_words(uint32_t address, const uint32_t* words, unsigned n) {
  uint8_t* p = memory(address, 4u * n);
  if (p == nullptr || address < kPsramBase) return false;
  std::memcpy(p, words, 4u * n);
  return true;
}

bool CortexM4::load_words(uint32_t address, uint32_t* words, unsigned n) {
  const uint8_t* p = memory(address, 4u * n);
  if (p == nullptr) return false;
  std::memcpy(words, p, 4u * n);
  return true;
}

uint32_t CortexM4::read32_any(uint32_t address) {
  const uint8_t* p = memory(address, 4);
  if (p == nullptr) return 0;
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace tovane::emu
