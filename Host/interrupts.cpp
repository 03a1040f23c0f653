/*
 * Decides when a raised interrupt's handler runs and runs it as a plain nested call on the host.
 * raise() either calls the handler directly or marks its slot pending, and dispatch_pending() then
 * runs pending slots until none may run. Enable bits and priorities are read from the register
 * cells at each decision; depth_, basepri_ and primask_ set the limit they are compared with.
 */
#include "interrupts.h"

#include "bus.h"
#include "xmc4200.h"
#include "xmc4200_handlers.h"

namespace tovane::host {

constinit InterruptController interrupts_instance;

// Must follow the bus reset, which would forget the ISER and ICER hooks installed here. active_
// needs no clearing, as entries from depth_ up are not read.
void InterruptController::reset() {
  for (int i = 0; i < kSlots; ++i) {
    handlers_[i] = nullptr;
    runs_[i] = 0;
  }
  pending_count_ = 0;
  external_.reset();
  for (uint64_t& w : pending_bits_) w = 0;
  depth_ = 0;
  basepri_ = 0;
  primask_ = false;
  // ISER and ICER are write-1-to-set and write-1-to-clear, and both read back
  // the enable bits: a plain cell would keep only the last write, and enabling
  // USIC0_1 (85) would disable USIC0_0 (84) in the same word.
  for (unsigned n = 0; n < (XMC4200_IRQ_COUNT + 31u) / 32u; ++n) {
    enable_words_[n] = 0;
    bus().on_write(&cells::nvic.ISER[n], [this, n](uint32_t v) { set_enable_word(n, enable_words_[n] | v); });
    bus().on_write(&cells::nvic.ICER[n], [this, n](uint32_t v) { set_enable_word(n, enable_words_[n] & ~v); });
  }
  set_handler(SysTick_IRQn, SysTick_Handler);
  set_handler(VADC0_G0_0_IRQn, VADC0_G0_0_IRQHandler);
  set_handler(USIC0_0_IRQn, USIC0_0_IRQHandler);
  set_handler(USIC0_1_IRQn, USIC0_1_IRQHandler);
}

// Stored raw: assigning to the cells would go through the bus and enter these write hooks again.
void InterruptController::set_enable_word(unsigned n, uint32_t bits) {
  enable_words_[n] = bits;
  cells::nvic.ISER[n].set_raw(bits);
  cells::nvic.ICER[n].set_raw(bits);
}

void InterruptController::set_handler(int irqn, Handler handler) { handlers_[slot(irqn)] = handler; }

bool InterruptController::pending(int irqn) const { return (pending_word(slot(irqn)) & pending_bit(slot(irqn))) != 0; }

bool InterruptController::enabled(int irqn) const {
  if (irqn < 0) return (cells::systick.CTRL.raw() & SysTick_CTRL_TICKINT_Msk) != 0;
  return (cells::nvic.ISER[irqn >> 5].raw() >> (irqn & 31)) & 1u;
}

uint32_t InterruptController::priority_byte(int irqn) const {
  // SysTick is -1, which the mask turns into 15, so its byte is SHP[11].
  if (irqn < 0) return cells::scb.SHP[(static_cast<unsigned>(irqn) & 0xFu) - 4u].raw();
  return cells::nvic.IP[irqn].raw();
}

uint32_t InterruptController::execution_priority() const {
  // No priority byte is below 0, so nothing can start.
  if (primask_) return 0;
  uint32_t p = depth_ == 0 ? 256u : active_[depth_ - 1].priority;
  if (basepri_ != 0 && basepri_ < p) p = basepri_;
  return p;
}

uint64_t InterruptController::runs(int irqn) const { return runs_[slot(irqn)]; }

int InterruptController::most_urgent_runnable() const {
  // -2 stands for none, because -1 is SysTick.
  if (pending_count_ == 0) return -2;
  const uint32_t limit = execution_priority();
  int best = -2;
  uint32_t best_priority = limit;
  // Only the pending slots, in slot order (a tie keeps the first).
  for (unsigned w = 0; w < kPendingWords; ++w) {
    for (uint64_t bits = pending_bits_[w]; bits != 0; bits &= bits - 1) {
      const int s = static_cast<int>(w * 64u + static_cast<unsigned>(__builtin_ctzll(bits)));
      const int irqn = s == 0 ? -1 : s - 1;
      if (!enabled(irqn)) continue;
      const uint32_t p = priority_byte(irqn);
      if (p < best_priority) {  // strict: a tie keeps the lower exception number
        best = irqn;
        best_priority = p;
      }
    }
  }
  return best;
}

void InterruptController::raise(int irqn) {
  if (external_) {
    (*external_)(irqn);
    return;
  }
  // Alone and allowed to run now (the usual case): no search.
  if (pending_count_ == 0 && enabled(irqn) && priority_byte(irqn) < execution_priority()) {
    run(irqn);
    // The handler may have raised others that had to wait for it to return.
    dispatch();
    return;
  }
  // Raising an interrupt that is already pending adds no second run, and pending_count_ has to
  // match the number of set bits.
  if (!pending(irqn)) {
    pending_word(slot(irqn)) |= pending_bit(slot(irqn));
    ++pending_count_;
  }
  dispatch();
}

void InterruptController::dispatch_pending() {
  for (;;) {
    const int irqn = most_urgent_runnable();
    if (irqn == -2) return;
    // Cleared before the run, so a handler that raises its own interrupt leaves it pending for
    // another turn of this loop.
    pending_word(slot(irqn)) &= ~pending_bit(slot(irqn));
    --pending_count_;
    run(irqn);
  }
}

void InterruptController::run(int irqn) {
  // The priority is taken at entry: a write to IP during the handler does not change its level.
  active_[depth_++] = Active{irqn, priority_byte(irqn)};
  ++runs_[slot(irqn)];
  if (Handler h = handlers_[slot(irqn)]) h();
  --depth_;
}

void InterruptController::set_primask(bool on) {
  primask_ = on;
  dispatch();
}

void hold_off_end(uint32_t saved) { interrupts().set_basepri(saved); }
void disable_irq() { interrupts().set_primask(true); }
void enable_irq() { interrupts().set_primask(false); }

}  // namespace tovane::host
