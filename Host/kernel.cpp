#include "kernel.h"

#include <algorithm>

#include "bus.h"
#include "interrupts.h"
#include "xmc4200.h"

namespace tovane::host {

void Kernel::add(TimedModel* model) { models_.push_back(model); }

void Kernel::remove(TimedModel* model) { models_.erase(std::remove(models_.begin(), models_.end(), model), models_.end()); }

void Kernel::reset() {
  models_.clear();
  now_ = 0;
}

bool Kernel::run_next(Cycles until) {
  TimedModel* due = nullptr;
  Cycles at = kNever;
  for (TimedModel* m : models_) {
    const Cycles t = m->next_event();
    if (t < at) {  // strict: the first added wins a tie
      at = t;
      due = m;
    }
  }
  if (due == nullptr || at > until) return false;
  if (at > now_) now_ = at;
  due->run_events(now_);
  return true;
}

void Kernel::run_until(Cycles until) {
  while (run_next(until)) {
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

void SysTickModel::run_events(Cycles now) {
  schedule(now + SysTick->LOAD.raw() + 1u);
  interrupts().raise(SysTick_IRQn);
}

}  // namespace tovane::host
