// The host chip model's interrupt controller.
//
// What it models: the NVIC and the SysTick exception as the firmware uses them.
// An interrupt is raised (made pending) by a peripheral model or a test; it runs
// at once if it is enabled (NVIC set-enable bit, or SysTick TICKINT) and more
// urgent than the code running now, i.e. its priority byte is below both the
// active handler's and BASEPRI (the firmware's hold-off). Otherwise it stays
// pending and runs as soon as that changes: when a handler returns, when a
// hold-off ends, or at the next interrupt point the model offers. Handlers nest
// by priority; equal priority never preempts; among pending ones the most
// urgent runs first, the lower exception number on a tie.
// What it does not model: entry/exit latency, tail-chaining cost, priority
// grouping (all bits are preemption bits), faults.
#ifndef TOVANE_HOST_INTERRUPTS_H
#define TOVANE_HOST_INTERRUPTS_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace tovane::host {

class InterruptController {
 public:
  using Handler = void (*)();

  // The firmware's four handlers are installed by reset().
  void reset();
  void set_handler(int irqn, Handler handler);

  // Make `irqn` pending (SysTick is -1) and run whatever may run now.
  void raise(int irqn);

  // Another CPU takes the interrupts (the emulated image): raise() only hands
  // the request over, and nothing is run here. Empty: back to the host's own.
  void set_external_cpu(std::function<void(int)> take) {
    if (take) {
      external_ = std::move(take);
    } else {
      external_.reset();
    }
  }
  // Run every pending interrupt that may run at the current execution priority
  // (inline: it is asked at every hold-off end and loop pass, and almost
  // always nothing is pending).
  void dispatch() {
    if (pending_count_ != 0) dispatch_pending();
  }

  bool pending(int irqn) const;
  bool enabled(int irqn) const;
  uint32_t priority_byte(int irqn) const;

  // 256 when no handler runs and nothing is held off.
  uint32_t execution_priority() const;
  bool in_handler() const { return depth_ != 0; }
  int active_irq() const { return depth_ == 0 ? 0x7fffffff : active_[depth_ - 1].irqn; }

  uint32_t basepri() const { return basepri_; }
  void set_basepri(uint32_t value) {
    basepri_ = value & 0xFFu;
    dispatch();
  }
  bool primask() const { return primask_; }
  void set_primask(bool on);

  // How often each handler has run since reset, by irqn (SysTick at index 0).
  uint64_t runs(int irqn) const;

 private:
  struct Active {
    int irqn;
    uint32_t priority;
  };
  static constexpr int kSlots = 113;  // SysTick + 112 interrupts
  static int slot(int irqn) { return irqn < 0 ? 0 : irqn + 1; }
  int most_urgent_runnable() const;
  void dispatch_pending();
  void run(int irqn);  // its handler, at its priority
  void set_enable_word(unsigned n, uint32_t bits);

  Handler handlers_[kSlots] = {};
  int pending_count_ = 0;  // dispatch runs on every hold-off end and loop pass, almost always with nothing pending
  // Pending slots, one bit each: the search visits only these.
  static constexpr unsigned kPendingWords = (kSlots + 63) / 64;
  uint64_t pending_bits_[kPendingWords] = {};
  static uint64_t pending_bit(int s) { return uint64_t{1} << (static_cast<unsigned>(s) % 64u); }
  uint64_t& pending_word(int s) { return pending_bits_[static_cast<unsigned>(s) / 64u]; }
  const uint64_t& pending_word(int s) const { return pending_bits_[static_cast<unsigned>(s) / 64u]; }
  uint64_t runs_[kSlots] = {};
  // Handlers running, innermost last: each preempted the one before with a
  // strictly smaller priority byte, so there are at most 256 of them.
  std::array<Active, 256> active_{};
  unsigned depth_ = 0;
  uint32_t enable_words_[8] = {};
  uint32_t basepri_ = 0;
  bool primask_ = false;
  std::optional<std::function<void(int)>> external_;  // optional: constant-initialisable (interrupts())
};

// One per process, constant-initialised in interrupts.cpp: every raise and
// hold-off reaches it, and a function-local static would cost a guard check
// each time.
extern InterruptController interrupts_instance;
inline InterruptController& interrupts() { return interrupts_instance; }

}  // namespace tovane::host

#endif
