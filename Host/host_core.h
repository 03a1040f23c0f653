// Host binding of the core blocks and core operations: SysTick, NVIC, SCB and
// FPU are cells of the chip model; the hold-off reaches the model's interrupt
// controller, which delivers a held-off interrupt when the hold-off ends.
#ifndef TOVANE_HOST_CORE_H
#define TOVANE_HOST_CORE_H

#include "interrupts.h"

namespace tovane::host::cells {
extern SysTick_Type systick;
extern NVIC_Type nvic;
extern SCB_Type scb;
extern FPU_Type fpu;
}  // namespace tovane::host::cells

#define SysTick (&tovane::host::cells::systick)
#define NVIC (&tovane::host::cells::nvic)
#define SCB (&tovane::host::cells::scb)
#define FPU (&tovane::host::cells::fpu)

namespace tovane::host {
// Inline: the control tick and the main-loop services hold off several
// times per pass. The end stays a function of its own: a test wraps it at
// link time to act at the end of every hold-off.
inline uint32_t hold_off_begin(uint32_t priority) {
  InterruptController& ic = interrupts();
  const uint32_t saved = ic.basepri();
  const uint32_t wanted = (priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu;
  // BASEPRI_MAX: only ever raises the mask (a smaller non-zero value).
  if (wanted != 0 && (saved == 0 || wanted < saved)) ic.set_basepri(wanted);
  return saved;
}
void hold_off_end(uint32_t saved);
void disable_irq();
void enable_irq();
}  // namespace tovane::host

static inline uint32_t HoldOff_Begin(uint32_t priority) { return tovane::host::hold_off_begin(priority); }
static inline void HoldOff_End(uint32_t saved) { tovane::host::hold_off_end(saved); }
static inline void __disable_irq(void) { tovane::host::disable_irq(); }
static inline void __enable_irq(void) { tovane::host::enable_irq(); }
static inline void __DSB(void) {}
static inline void __ISB(void) {}
static inline void __NOP(void) {}

#endif
