#include "kernel.h"

#include <stdexcept>

#include "bus.h"
#include "interrupts.h"
#include "xmc4200.h"

namespace tovane::host {

TimedModel::~TimedModel() {
  if (next_ != &own_next_) kernel().remove(this);
}

void Kernel::add(TimedModel* model) {
  if (count_ == kMaxModels) throw std::length_error("kernel: more than 16 timed models");
  next_[count_] = *model->next_;
  model->next_ = &next_[count_];
  models_[count_++] = model;
}

void Kernel::release(unsigned slot) {
  TimedModel* m = models_[slot];
  m->own_next_ = next_[slot];
  m->next_ = &m->own_next_;
}

void Kernel::remove(TimedModel* model) {
  unsigned kept = 0;
  for (unsigned i = 0; i < count_; ++i) {
    if (models_[i] == model) {
      release(i);
      continue;
    }
    models_[kept] = models_[i];
    next_[kept] = next_[i];
    models_[kept]->next_ = &next_[kept];
    ++kept;
  }
  count_ = kept;
}

void Kernel::reset() {
  for (unsigned i = 0; i < count_; ++i) release(i);
  count_ = 0;
  now_ = 0;
}

bool Kernel::run_next(Cycles until) { return step(until); }

bool Kernel::step(Cycles until) {
  unsigned due = count_;
  Cycles at = kNever;
  for (unsigned i = 0; i < count_; ++i) {
    if (next_[i] < at) {  // strict: the first added wins a tie
      at = next_[i];
      due = i;
    }
  }
  if (due == count_ || at > until) return false;
  if (at > now_) now_ = at;
  models_[due]->run_events(now_);
  return true;
}

void Kernel::run_until(Cycles until) {
  while (step(until)) {
  }
  if (until > now_) now_ = until;
}

SysTickModel::SysTickModel() {
  bus().on_write(&SysTick->CTRL, [this](uint32_t) { reprogram(); });
}

void SysTickModel::reprogram() {
  const uint32_t ctrl = SysTick->CTRL.raw();
  const bool on = (ctrl & SysTick_CTRL_ENABLE_Msk) && (ctrl & SysTick_CTRL_TICKINT_Msk);
  schedule(on ? kernel().now() + SysTick->LOAD.raw() + 1u : kNever);
}

// The enable is looked at again on every wrap: a reset of the registers that
// bypasses the bus (a chip reset) stops the timer as it stops the chip's.
void SysTickModel::run_events(Cycles now) {
  const uint32_t ctrl = SysTick->CTRL.raw();
  if (!(ctrl & SysTick_CTRL_ENABLE_Msk) || !(ctrl & SysTick_CTRL_TICKINT_Msk)) {
    schedule(kNever);
    return;
  }
  schedule(now + SysTick->LOAD.raw() + 1u);
  interrupts().raise(SysTick_IRQn);
}

}  // namespace tovane::host
