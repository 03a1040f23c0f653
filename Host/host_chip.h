// Host binding of the peripheral instance names: each name points at a block of
// cells of the chip model instead of the chip's address.
#ifndef TOVANE_HOST_CHIP_H
#define TOVANE_HOST_CHIP_H

namespace tovane::host::cells {
// The peripheral blocks in one object: the bus finds whether a hook may
// watch a cell by the cell's place in it (bus.h), a constant wherever the
// firmware names a register.
struct Peripherals {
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
};
extern Peripherals peripherals;
}  // namespace tovane::host::cells

#define PORT0 (&tovane::host::cells::peripherals.port0)
#define PORT1 (&tovane::host::cells::peripherals.port1)
#define PORT2 (&tovane::host::cells::peripherals.port2)
#define CCU80 (&tovane::host::cells::peripherals.ccu80)
#define CCU80_CC80 (&tovane::host::cells::peripherals.ccu80_cc80)
#define CCU80_CC81 (&tovane::host::cells::peripherals.ccu80_cc81)
#define CCU80_CC82 (&tovane::host::cells::peripherals.ccu80_cc82)
#define CCU80_CC83 (&tovane::host::cells::peripherals.ccu80_cc83)
#define HRPWM0 (&tovane::host::cells::peripherals.hrpwm0)
#define HRPWM0_HRC0 (&tovane::host::cells::peripherals.hrpwm0_hrc0)
#define VADC (&tovane::host::cells::peripherals.vadc)
#define VADC_G0 (&tovane::host::cells::peripherals.vadc_g0)
#define USIC0_CH0 (&tovane::host::cells::peripherals.usic0_ch0)
#define USIC0_CH1 (&tovane::host::cells::peripherals.usic0_ch1)
#define SCU_GENERAL (&tovane::host::cells::peripherals.scu_general)
#define SCU_RESET (&tovane::host::cells::peripherals.scu_reset)
#define SCU_CLK (&tovane::host::cells::peripherals.scu_clk)
#define SCU_OSC (&tovane::host::cells::peripherals.scu_osc)
#define SCU_PLL (&tovane::host::cells::peripherals.scu_pll)
#define FLASH0 (&tovane::host::cells::peripherals.flash0)

#endif
