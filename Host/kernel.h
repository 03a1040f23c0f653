// The host chip model in time: one deterministic discrete-event kernel.
//
// Time is an integer count of core clocks (12.5 ns at 80 MHz). Peripheral
// models (SysTick, timers, ADC, UART line, ...) are TimedModels: each keeps
// the time it next has something to do up to date (schedule()) and does it
// when the kernel gets there; the kernel finds the next event in one small
// array of those times, without asking the models. Events at
// the same instant run in the order the models were added, so a run is the same
// every time. Interrupts raised by a model run at once if their priority allows
// (interrupts.h); the firmware's own code takes no simulated time except what
// the main-loop hook charges per pass.
// What it does not model: instruction timing inside the firmware, bus stalls.
#ifndef TOVANE_HOST_KERNEL_H
#define TOVANE_HOST_KERNEL_H

#include <array>
#include <cstdint>
#include <limits>

namespace tovane::host {

using Cycles = uint64_t;  // core clocks since reset
constexpr Cycles kNever = std::numeric_limits<Cycles>::max();
constexpr uint64_t kCoreClockHz = 80000000u;

class TimedModel {
 public:
  TimedModel() = default;
  TimedModel(const TimedModel&) = delete;
  TimedModel& operator=(const TimedModel&) = delete;
  virtual ~TimedModel();  // leaves the kernel if still added
  // The earliest time at which this model has something to do, or kNever.
  Cycles next_event() const { return *next_; }
  // Do what is due at `now` (never earlier than next_event()).
  virtual void run_events(Cycles now) = 0;

 protected:
  // A model keeps its next event up to date here whenever its state changes:
  // the kernel looks for the next event between any two register accesses,
  // and reads the next events of all its models from one array then.
  inline void schedule(Cycles at);  // after Kernel

 private:
  friend class Kernel;
  Cycles own_next_ = kNever;
  Cycles* next_ = &own_next_;  // the kernel's slot while the model is added
};

class Kernel {
 public:
  Cycles now() const { return now_; }
  // Models keep their order: ties at one instant run in this order.
  void add(TimedModel* model);
  void remove(TimedModel* model);
  // The events of the one model due first, if due by `until` (ties: the
  // first added); false when none is. run_until() is this in a loop.
  bool run_next(Cycles until);
  // Advances to `until`, running every event due on the way in time order.
  void run_until(Cycles until);
  // Forget all models, time back to 0.
  void reset();

 private:
  friend class TimedModel;
  // run_next(), inlined into run_until(): called for every event.
  [[gnu::always_inline]] inline bool step(Cycles until);
  // The earliest event (`at`, `due`; due == count_ when none) and how late the
  // model due may move and still be first (keep_until_).
  [[gnu::always_inline]] inline void scan(Cycles& at, unsigned& due);
  void release(unsigned slot);  // the model in `slot` keeps its next event itself again
  void rearranged() {
    moved_ = true;
    last_ = 0;
  }

  static constexpr unsigned kMaxModels = 16;
  std::array<TimedModel*, kMaxModels> models_{};
  std::array<Cycles, kMaxModels> next_{};  // each model's next event, in the models' order
  unsigned count_ = 0;
  Cycles now_ = 0;
  // A model often has its next event before any other's (a period end and
  // then the match in it; a conversion's sample and then its end). A scan
  // notes the model due first (last_) and the latest time it may move to and
  // still be first, the others staying as they are (keep_until_); while no
  // other model reschedules (moved_ false), the next step compares last_'s
  // new time with that instead of scanning.
  unsigned last_ = 0;
  Cycles keep_until_ = 0;
  bool moved_ = true;
  const Cycles* running_ = nullptr;  // slot of the model whose events run now
};

// One kernel per process; inline, as it is reached on every event.
inline Kernel& kernel() {
  static Kernel instance;
  return instance;
}

// Any model but the one whose events run (or any model between events)
// voids what the kernel knows of the others: the next step scans them all.
void TimedModel::schedule(Cycles at) {
  *next_ = at;
  Kernel& k = kernel();
  if (next_ != k.running_) k.moved_ = true;
}

// SysTick as the firmware configures it: while CTRL has ENABLE and TICKINT, an
// exception every LOAD + 1 core clocks, counted from the write that enabled it.
class SysTickModel final : public TimedModel {
 public:
  SysTickModel();  // watches the SysTick registers through the bus
  void run_events(Cycles now) override;

 private:
  void reprogram();
};

}  // namespace tovane::host

#endif
