/*
 * Plays the clock and SysTick registers through hooks on their cells, without scheduling any
 * event. Writes store an instant: kernel time for the crystal and the PLL lock, core cycles for
 * SysTick. Reads compare that instant with the present and refresh the cell just before its value
 * is used. The hooks store through set_raw(), since a plain write would call them again. core_hz()
 * keeps no state and works out the frequency from the registers at each call.
 */
#include "chip_clock.h"

#include "bus.h"
#include "host.h"
#include "scu_clock_fields.h"

namespace tovane::emu {

namespace {
constexpr uint32_t kBackupHz = 24000000u;
constexpr uint32_t kCrystalHz = 12000000u;
constexpr uint32_t kFpccrAspenLspen = 0xC0000000u;
constexpr uint32_t kCcrStkAlign = 1u << 9;
}  // namespace

ChipClock::ChipClock(const ClockOptions& options, std::function<uint64_t()> core_cycles)
    : options_(options), core_cycles_(std::move(core_cycles)) {
  using host::bus;
  SCU_OSC->OSCHPCTRL.set_raw(OSCHPCTRL_MODE_Msk);
  SCU_PLL->PLLCON0.set_raw(PLLCON0_VCOBYP | PLLCON0_VCOPWD | PLLCON0_PLLPWD);
  SCU_PLL->PLLCON2.set_raw(PLLCON2_PINSEL);
  SCU_PLL->PLLSTAT.set_raw(PLLSTAT_VCOBYST);
  FPU->FPCCR.set_raw(kFpccrAspenLspen);
  SCB->CCR.set_raw(kCcrStkAlign);

  bus().on_write(&SCU_OSC->OSCHPCTRL, [this](uint32_t value) {
    // A MODE field of 0 selects the crystal, and each such write restarts the start-up wait:
    // written at 1000, the crystal is usable from 9000.
    const bool crystal_mode = (value & OSCHPCTRL_MODE_Msk) == 0u;
    crystal_ready_ = crystal_mode && options_.crystal ? host::kernel().now() + kCrystalStart : host::kNever;
  });
  bus().on_write(&SCU_PLL->PLLCON0, [this](uint32_t value) {
    // Only a write with RESLD set restarts lock detection; switching the bypass or power bits
    // alone leaves lock_at_ as it was.
    if ((value & PLLCON0_RESLD) != 0u) {
      lock_at_ = options_.pll_locks ? host::kernel().now() + kLockTime : host::kNever;
      SCU_PLL->PLLCON0.set_raw(value & ~PLLCON0_RESLD);  // reads 0
    }
  });
  bus().on_read(&SCU_PLL->PLLSTAT, [this] { refresh_pll_status(); });

  bus().on_write(&SysTick->VAL, [this](uint32_t) {
    systick_start_ = core_cycles_();
    systick_wraps_seen_ = 0;
    SysTick->VAL.set_raw(0u);
    SysTick->CTRL.set_raw(SysTick->CTRL.raw() & ~SYSTICK_CTRL_COUNTFLAG);
  });
  bus().on_write(&SysTick->CTRL, [this](uint32_t value) {
    SysTick->CTRL.set_raw(value & ~SYSTICK_CTRL_COUNTFLAG);
  });
  bus().on_read(&SysTick->CTRL, [this] { refresh_systick(); });
  bus().on_read(&SysTick->VAL, [this] { refresh_systick(); });
}

void ChipClock::refresh_pll_status() {
  const host::Cycles now = host::kernel().now();
  const bool crystal = now >= crystal_ready_;
  const uint32_t con0 = SCU_PLL->PLLCON0.raw();
  const bool powered = (con0 & (PLLCON0_VCOPWD | PLLCON0_PLLPWD | PLLCON0_FINDIS)) == 0u;
  uint32_t status = (con0 & PLLCON0_VCOBYP) != 0u ? PLLSTAT_VCOBYST : 0u;
  if (crystal) status |= PLLSTAT_OSC_USABLE;
  // The two waits run side by side. With RESLD written at 0 and the crystal usable at 8000, the
  // lock time of 4000 has already passed and VCOLOCK reads 1 from 8000.
  if (crystal && powered && now >= lock_at_) status |= PLLSTAT_VCOLOCK;
  SCU_PLL->PLLSTAT.set_raw(status);
}

// The counter runs while ENABLE is set; the model counts from the last VAL
// write (the firmware always clears VAL before it enables the counter).
void ChipClock::refresh_systick() {
  uint32_t ctrl = SysTick->CTRL.raw();
  // A stopped counter keeps the VAL last stored.
  if ((ctrl & SysTick_CTRL_ENABLE_Msk) == 0u) return;
  // LOAD = 99 gives a period of 100 clocks; 250 clocks after the VAL write, VAL reads 99 - 50 =
  // 49. The sum is 64 bits wide, so a period cannot wrap to 0.
  const uint64_t period = uint64_t{SysTick->LOAD.raw()} + 1u;
  const uint64_t elapsed = core_cycles_() - systick_start_;
  const uint64_t wraps = elapsed / period;
  if (wraps > systick_wraps_seen_) ctrl |= SYSTICK_CTRL_COUNTFLAG;
  systick_wraps_seen_ = wraps;
  SysTick->VAL.set_raw(static_cast<uint32_t>(period - 1u - elapsed % period));
  SysTick->CTRL.set_raw(ctrl);
}

// The divider fields hold the divisor minus one. With the 12 MHz crystal, NDIV 79, PDIV 1 and
// K2DIV 5 the PLL gives 12 MHz * 80 / (2 * 6) = 80 MHz. Whether the PLL has locked plays no part
// here.
uint32_t ChipClock::core_hz() const {
  const uint32_t sysclk = SCU_CLK->SYSCLKCR.raw();
  uint32_t hz = kBackupHz;
  if ((sysclk & SYSCLKCR_SYSSEL_PLL) != 0u) {
    const uint32_t input = (SCU_PLL->PLLCON2.raw() & PLLCON2_PINSEL) != 0u ? kBackupHz : kCrystalHz;
    const uint32_t con1 = SCU_PLL->PLLCON1.raw();
    const uint32_t k1 = (con1 & PLLCON1_K1DIV_Msk) >> PLLCON1_K1DIV_Pos;
    const uint32_t n = (con1 & PLLCON1_NDIV_Msk) >> PLLCON1_NDIV_Pos;
    const uint32_t k2 = (con1 & PLLCON1_K2DIV_Msk) >> PLLCON1_K2DIV_Pos;
    const uint32_t p = (con1 & PLLCON1_PDIV_Msk) >> PLLCON1_PDIV_Pos;
    if ((SCU_PLL->PLLCON0.raw() & PLLCON0_VCOBYP) != 0u) {
      hz = input / (k1 + 1u);
    } else {
      hz = static_cast<uint32_t>(uint64_t{input} * (n + 1u) / ((p + 1u) * (k2 + 1u)));
    }
  }
  hz /= (sysclk & SYSCLKCR_SYSDIV_Msk) + 1u;
  hz /= (SCU_CLK->CPUCLKCR.raw() & CPUCLKCR_CPUDIV) + 1u;
  // Callers divide by the result, so it must not be 0.
  return hz == 0u ? kBackupHz : hz;
}

}  // namespace tovane::emu
