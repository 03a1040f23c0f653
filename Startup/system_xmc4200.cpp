// The clock module: processor and clock set-up at reset (SystemInit) and the
// core clock computed back from the clock registers (SystemCoreClockUpdate).
//
// Clock tree: 12 MHz crystal -> PLL (P = 2, N = 80: VCO 480 MHz) -> K2 = 6:
// 80 MHz for the system, CPU, peripheral bus and CCU. If the crystal or the PLL
// does not come up within 5 000 000 core clocks the chip stays on its 24 MHz
// backup clock, and SystemCoreClock says so.
//
// SystemInit runs before the start-up has copied or cleared any variable: it
// keeps its state in registers and on the stack only.
#include "system_xmc4200.h"

#include "scu_clock_fields.h"
#include "xmc4200.h"

namespace {

constexpr uint32_t OSC_HP_HZ = 12000000u;  // the board's crystal
constexpr uint32_t OFI_HZ = 24000000u;     // internal backup clock
constexpr uint32_t OSCVAL_12MHZ = 2u;      // oscillator watchdog reference for the crystal
constexpr uint32_t PLL_TIMEOUT_CYCLES = 5000000u;

// Dividers of the clock tree; only K2 changes while the system runs on the PLL.
constexpr uint32_t PLL_PDIV = 1u;
constexpr uint32_t PLL_NDIV = 79u;
constexpr uint32_t PLL_K1DIV = 1u;
constexpr uint32_t PLL_K2DIV_24MHZ = 19u;
constexpr uint32_t PLL_K2DIV_60MHZ = 7u;
constexpr uint32_t PLL_K2DIV_80MHZ = 5u;
constexpr uint32_t Pll_dividers(uint32_t k2div) {
  return (PLL_PDIV << PLLCON1_PDIV_Pos) | (k2div << PLLCON1_K2DIV_Pos) | (PLL_NDIV << PLLCON1_NDIV_Pos) |
         (PLL_K1DIV << PLLCON1_K1DIV_Pos);
}
static_assert(Pll_dividers(PLL_K2DIV_80MHZ) == 0x01054f01u, "the 80 MHz divider word");

// The supply must not see the full load step at once: 50 us at 24 MHz, then at 60 MHz.
constexpr uint32_t PAUSE_AT_24MHZ_CYCLES = 24u * 50u;
constexpr uint32_t PAUSE_AT_60MHZ_CYCLES = 60u * 50u;

// SysTick as a stopwatch in core clocks. It is free before main, which starts
// it as the control tick; COUNTFLAG is set when the count reaches 0 and
// cleared by reading CTRL.
void Stopwatch_start(uint32_t cycles) {
  SysTick->CTRL = 0u;
  SysTick->LOAD = cycles - 1u;
  SysTick->VAL = 0u;  // also clears COUNTFLAG
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk;
}

bool Stopwatch_expired() { return (SysTick->CTRL & SYSTICK_CTRL_COUNTFLAG) != 0u; }

// main expects SysTick stopped, as after reset.
void Stopwatch_stop() { SysTick->CTRL = 0u; }

void Pause(uint32_t cycles) {
  Stopwatch_start(cycles);
  while (!Stopwatch_expired()) {
  }
  Stopwatch_stop();
}

// Waits until the PLL status bits in `mask` read `wanted`; false when the
// stopwatch runs out first.
bool Pll_status_reached(uint32_t mask, uint32_t wanted) {
  while ((SCU_PLL->PLLSTAT & mask) != wanted) {
    if (Stopwatch_expired()) {
      return false;
    }
  }
  return true;
}

// Crystal and PLL up, then the system clock moved onto the PLL and raised in
// three steps. On a time-out it returns with the system still on the backup
// clock; nothing that depends on the PLL has been switched yet.
void Clock_setting() {
  SCU_OSC->OSCHPCTRL =
      (SCU_OSC->OSCHPCTRL & ~(OSCHPCTRL_MODE_Msk | OSCHPCTRL_OSCVAL_Msk)) | (OSCVAL_12MHZ << OSCHPCTRL_OSCVAL_Pos);
  SCU_PLL->PLLCON2 = 0u;  // PINSEL, K1INSEL = 0: the crystal feeds the PLL
  SCU_PLL->PLLCON0 &= ~(PLLCON0_VCOPWD | PLLCON0_PLLPWD);

  // One budget for the crystal and the lock together.
  Stopwatch_start(PLL_TIMEOUT_CYCLES);
  if (!Pll_status_reached(PLLSTAT_OSC_USABLE, PLLSTAT_OSC_USABLE)) {
    Stopwatch_stop();
    return;
  }
  // The VCO stays bypassed, and its input disconnected, while the dividers change.
  SCU_PLL->PLLCON0 |= PLLCON0_VCOBYP | PLLCON0_FINDIS;
  SCU_PLL->PLLCON1 = Pll_dividers(PLL_K2DIV_24MHZ);
  SCU_PLL->PLLCON0 &= ~PLLCON0_FINDIS;
  SCU_PLL->PLLCON0 |= PLLCON0_RESLD;  // restart lock detection at the new dividers
  if (!Pll_status_reached(PLLSTAT_VCOLOCK, PLLSTAT_VCOLOCK)) {
    Stopwatch_stop();
    return;
  }
  SCU_PLL->PLLCON0 &= ~PLLCON0_VCOBYP;
  if (!Pll_status_reached(PLLSTAT_VCOBYST, 0u)) {
    Stopwatch_stop();
    return;
  }
  Stopwatch_stop();

  // CPU, peripheral bus and CCU undivided, then the switch: 24 MHz from the PLL.
  SCU_CLK->CPUCLKCR = 0u;
  SCU_CLK->PBCLKCR = 0u;
  SCU_CLK->CCUCLKCR = 0u;
  SCU_CLK->SYSCLKCR = SYSCLKCR_SYSSEL_PLL;
  Pause(PAUSE_AT_24MHZ_CYCLES);
  SCU_PLL->PLLCON1 = Pll_dividers(PLL_K2DIV_60MHZ);
  Pause(PAUSE_AT_60MHZ_CYCLES);
  SCU_PLL->PLLCON1 = Pll_dividers(PLL_K2DIV_80MHZ);
}

}  // namespace

extern "C" uint32_t AllowPLLInitByStartup(void) { return 1u; }

extern "C" void SystemInit(void) {
  SCB->CPACR |= SCB_CPACR_CP10_CP11_FULL;  // FPU: main and every handler use it
  __DSB();
  __ISB();
  SCB->CCR &= ~SCB_CCR_UNALIGN_TRP;
  SCU_CLK->CLKCLR = CLKCLR_WDTCDI;  // the watchdog is off after reset; keep its clock off too
  // Wait states before the clock is raised: 3 for 80 MHz.
  FLASH0->FCON = (FLASH0->FCON & ~FCON_WSPFLASH_Msk) | 3u;

  // A warm restart finds the PLL locked already and keeps it as it is. The
  // hook is a build switch that answers yes in this build.
  // cppcheck-suppress knownConditionTrueFalse
  if (AllowPLLInitByStartup() != 0u && (SCU_PLL->PLLSTAT & PLLSTAT_VCOLOCK) == 0u) {
    Clock_setting();
  }
  SystemCoreClockUpdate();
}

extern "C" void SystemCoreClockUpdate(void) {
  uint32_t clock = OFI_HZ;
  if ((SCU_CLK->SYSCLKCR & SYSCLKCR_SYSSEL_PLL) != 0u) {
    const uint32_t input = (SCU_PLL->PLLCON2 & PLLCON2_PINSEL) != 0u ? OFI_HZ : OSC_HP_HZ;
    const uint32_t dividers = SCU_PLL->PLLCON1;
    const uint32_t k1div = (dividers & PLLCON1_K1DIV_Msk) >> PLLCON1_K1DIV_Pos;
    const uint32_t ndiv = (dividers & PLLCON1_NDIV_Msk) >> PLLCON1_NDIV_Pos;
    const uint32_t k2div = (dividers & PLLCON1_K2DIV_Msk) >> PLLCON1_K2DIV_Pos;
    const uint32_t pdiv = (dividers & PLLCON1_PDIV_Msk) >> PLLCON1_PDIV_Pos;
    if ((SCU_PLL->PLLSTAT & PLLSTAT_VCOBYST) != 0u) {
      clock = input / (k1div + 1u);  // prescaler mode: the VCO is bypassed
    } else {
      // At most 24 MHz x 128 = 3.07e9: no 32-bit overflow for any divider value.
      clock = input * (ndiv + 1u) / ((pdiv + 1u) * (k2div + 1u));
    }
  }
  clock /= (SCU_CLK->SYSCLKCR & SYSCLKCR_SYSDIV_Msk) + 1u;
  clock /= (SCU_CLK->CPUCLKCR & CPUCLKCR_CPUDIV) + 1u;
  SystemCoreClock = clock;
}
