/*
 * Holds the memory behind the modelled registers and one table that ties each block's name and
 * host object to its size and chip address. Address lookup and reset both walk that table, so a
 * block left out of it is neither found nor cleared. The objects are shared globals, so a reset
 * changes what every user of the cells sees.
 */
#include "chip.h"

#include <cstring>
#include <span>

#include "xmc4200.h"

namespace tovane::host::cells {
Peripherals peripherals;
static_assert(sizeof(Peripherals) <= Bus::kPeripheralBytes, "the bus marks every word of the peripheral blocks");
SysTick_Type systick;
NVIC_Type nvic;
SCB_Type scb;
FPU_Type fpu;
}  // namespace tovane::host::cells

namespace tovane::host {

namespace {
using namespace cells;
// The name is used only with # and ##, so it is not macro-expanded even if the register header
// defines it; it must be spelled so that adding _BASE gives the address constant.
#define TOVANE_BLOCK(name, object) Block{#name, &object, sizeof(object), name##_BASE}
const Block blocks[] = {
    TOVANE_BLOCK(PORT0, peripherals.port0),         TOVANE_BLOCK(PORT1, peripherals.port1),
    TOVANE_BLOCK(PORT2, peripherals.port2),         TOVANE_BLOCK(CCU80, peripherals.ccu80),
    TOVANE_BLOCK(CCU80_CC80, peripherals.ccu80_cc80), TOVANE_BLOCK(CCU80_CC81, peripherals.ccu80_cc81),
    TOVANE_BLOCK(CCU80_CC82, peripherals.ccu80_cc82), TOVANE_BLOCK(CCU80_CC83, peripherals.ccu80_cc83),
    TOVANE_BLOCK(HRPWM0, peripherals.hrpwm0),       TOVANE_BLOCK(HRPWM0_HRC0, peripherals.hrpwm0_hrc0),
    TOVANE_BLOCK(VADC, peripherals.vadc),           TOVANE_BLOCK(VADC_G0, peripherals.vadc_g0),
    TOVANE_BLOCK(USIC0_CH0, peripherals.usic0_ch0), TOVANE_BLOCK(USIC0_CH1, peripherals.usic0_ch1),
    TOVANE_BLOCK(SCU_GENERAL, peripherals.scu_general), TOVANE_BLOCK(SCU_RESET, peripherals.scu_reset),
    TOVANE_BLOCK(SCU_CLK, peripherals.scu_clk),     TOVANE_BLOCK(SCU_OSC, peripherals.scu_osc),
    TOVANE_BLOCK(SCU_PLL, peripherals.scu_pll),     TOVANE_BLOCK(FLASH0, peripherals.flash0),
    TOVANE_BLOCK(SysTick, systick),     TOVANE_BLOCK(NVIC, nvic),
    TOVANE_BLOCK(SCB, scb),             TOVANE_BLOCK(FPU, fpu),
};
#undef TOVANE_BLOCK
}  // namespace

std::span<const Block> all_blocks() { return blocks; }

const Block* find_block(const void* cell) {
  const auto* p = static_cast<const char*>(cell);
  for (const auto& b : blocks) {
    const auto* base = static_cast<const char*>(b.base);
    // Half-open range: a pointer into the middle of a block matches, one just past its end does
    // not.
    if (p >= base && p < base + b.size) return &b;
  }
  return nullptr;
}

void reset_registers() {
  for (const auto& b : blocks) std::memset(b.base, 0, b.size);
  // Non-zero reset values the firmware can observe: the ADC module clock is
  // off (DISR and DISS set) until software requests it.
  peripherals.vadc.CLC.set_raw(0x3u);
}

}  // namespace tovane::host
