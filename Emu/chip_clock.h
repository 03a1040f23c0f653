// The XMC4200's clock system and SysTick counter as the emulated image sees
// them through the register cells.
//
// What it models:
// - the crystal: from the write of OSCHPCTRL that selects crystal mode, the
//   oscillator watchdog's PLLLV, PLLHV and PLLSP read 1 after kCrystalStart;
// - the PLL: VCOBYST follows VCOBYP; RESLD restarts lock detection, and
//   VCOLOCK reads 1 kLockTime later while the VCO and PLL are powered, the
//   input connected and the crystal usable - never if the PLL is said not to
//   lock;
// - the core clock that results (24 MHz backup clock, or the PLL through
//   K2DIV, SYSDIV and CPUDIV), which sets how many kernel clocks (12.5 ns) one
//   core clock lasts;
// - SysTick as a counter of core clocks: VAL counts down from LOAD, COUNTFLAG
//   reads 1 once it wrapped since the last read of CTRL; writing VAL clears both.
// Reset values (assumed, as the chip documents them for this family): OSCHPCTRL
// MODE = 3 (off), PLLCON0 with VCOBYP, VCOPWD and PLLPWD, PLLCON2 PINSEL = 1,
// PLLSTAT VCOBYST, FPCCR ASPEN and LSPEN, CCR STKALIGN.
// What it does not model: divider limits, loss of lock, the USB PLL, the
// clock's effect on peripheral clocks (they are taken to run at 80 MHz).
#ifndef TOVANE_EMU_CHIP_CLOCK_H
#define TOVANE_EMU_CHIP_CLOCK_H

#include <cstdint>
#include <functional>

#include "kernel.h"

namespace tovane::emu {

struct ClockOptions {
  bool crystal = true;
  bool pll_locks = true;
};

inline constexpr host::Cycles kCrystalStart = 8000;  // 100 us of kernel time
inline constexpr host::Cycles kLockTime = 4000;      // 50 us

class ChipClock {
 public:
  // Sets the reset values and watches the registers; after host::reset().
  // `core_cycles` reads the CPU's count of its own clocks.
  ChipClock(const ClockOptions& options, std::function<uint64_t()> core_cycles);

  // Core clock in Hz, as the registers set it now.
  uint32_t core_hz() const;

 private:
  void refresh_pll_status();
  void refresh_systick();

  ClockOptions options_;
  std::function<uint64_t()> core_cycles_;
  host::Cycles crystal_ready_ = host::kNever;
  host::Cycles lock_at_ = host::kNever;
  uint64_t systick_start_ = 0;   // core clock of the last VAL write or enable
  uint64_t systick_wraps_seen_ = 0;
};

}  // namespace tovane::emu

#endif
