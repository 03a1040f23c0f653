#include "kernel.h"

#include <algorithm>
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
  rearranged();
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
  rearranged();
}

void Kernel::reset() {
  for (unsigned i = 0; i < count_; ++i) release(i);
  count_ = 0;
  now_ = 0;
  rearranged();
  running_ = nullptr;
}

bool Kernel::run_next(Cycles until) { return step(until); }

// The two earliest in one pass; strict comparisons keep the first added of
// equal times in front, for the earliest and for the rest alike. The model
// due first stays first up to the rest's time, or to just before it if the
// rest's model was added first (kNever never counts as an event).
void Kernel::scan(Cycles& at, unsigned& due) {
  at = kNever;
  due = count_;
  Cycles rest_at = kNever;
  unsigned rest_due = count_;
  for (unsigned i = 0; i < count_; ++i) {
    const Cycles t = next_[i];
    if (t < at) {
      rest_at = at;
      rest_due = due;
      at = t;
      due = i;
    } else if (t < rest_at) {
      rest_at = t;
      rest_due = i;
    }
  }
  last_ = due < count_ ? due : 0;
  moved_ = due == count_;  // nothing due: scan again next time
  // rest_due < due only with rest_at > at: no wrap below 0.
  keep_until_ = std::min(due < rest_due ? rest_at : rest_at - 1u, kNever - 1u);
}

bool Kernel::step(Cycles until) {
  unsigned due = last_;
  Cycles at = next_[due];
  if (moved_ || at > keep_until_) {
    scan(at, due);
    if (due == count_) return false;
  }
  if (at > until) return false;
  if (at > now_) now_ = at;
  // A step inside these events (none in this model) leaves running_ empty:
  // the rest of them then counts as moves of other models, which only costs
  // a scan.
  running_ = &next_[due];
  models_[due]->run_events(now_);
  running_ = nullptr;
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
