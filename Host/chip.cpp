#include "chip.h"

#include <cstring>
#include <span>

#include "xmc4200.h"

namespace tovane::host::cells {
PORT_Type port0, port1, port2;
CCU8_GLOBAL_TypeDef ccu80;
CCU8_CC8_TypeDef ccu80_cc80, ccu80_cc81, ccu80_cc82, ccu80_cc83;
HRPWM0_Type hrpwm0;
HRPWM0_HRC_Type hrpwm0_hrc0;
VADC_GLOBAL_TypeDef vadc;
VADC_G_TypeDef vadc_g0;
USIC_CH_TypeDef usic0_ch0, usic0_ch1;
SCU_GENERAL_TypeDef scu_general;
SCU_RESET_TypeDef scu_reset;
SCU_CLK_TypeDef scu_clk;
SCU_OSC_TypeDef scu_osc;
SCU_PLL_TypeDef scu_pll;
FLASH0_GENERAL_TypeDef flash0;
SysTick_Type systick;
NVIC_Type nvic;
SCB_Type scb;
FPU_Type fpu;
}  // namespace tovane::host::cells

namespace tovane::host {

namespace {
using namespace cells;
#define TOVANE_BLOCK(name, object) Block{#name, &object, sizeof(object), name##_BASE}
const Block blocks[] = {
    TOVANE_BLOCK(PORT0, port0),         TOVANE_BLOCK(PORT1, port1),
    TOVANE_BLOCK(PORT2, port2),         TOVANE_BLOCK(CCU80, ccu80),
    TOVANE_BLOCK(CCU80_CC80, ccu80_cc80), TOVANE_BLOCK(CCU80_CC81, ccu80_cc81),
    TOVANE_BLOCK(CCU80_CC82, ccu80_cc82), TOVANE_BLOCK(CCU80_CC83, ccu80_cc83),
    TOVANE_BLOCK(HRPWM0, hrpwm0),       TOVANE_BLOCK(HRPWM0_HRC0, hrpwm0_hrc0),
    TOVANE_BLOCK(VADC, vadc),           TOVANE_BLOCK(VADC_G0, vadc_g0),
    TOVANE_BLOCK(USIC0_CH0, usic0_ch0), TOVANE_BLOCK(USIC0_CH1, usic0_ch1),
    TOVANE_BLOCK(SCU_GENERAL, scu_general), TOVANE_BLOCK(SCU_RESET, scu_reset),
    TOVANE_BLOCK(SCU_CLK, scu_clk),     TOVANE_BLOCK(SCU_OSC, scu_osc),
    TOVANE_BLOCK(SCU_PLL, scu_pll),     TOVANE_BLOCK(FLASH0, flash0),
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
    if (p >= base && p < base + b.size) return &b;
  }
  return nullptr;
}

void reset_registers() {
  for (const auto& b : blocks) std::memset(b.base, 0, b.size);
  // Non-zero reset values the firmware can observe: the ADC module clock is
  // off (DISR and DISS set) until software requests it.
  vadc.CLC.set_raw(0x3u);
}

}  // namespace tovane::host
