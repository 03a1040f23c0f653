// Host binding of the peripheral instance names: each name points at a block of
// cells of the chip model instead of the chip's address.
#ifndef TOVANE_HOST_CHIP_H
#define TOVANE_HOST_CHIP_H

namespace tovane::host::cells {
extern PORT_Type port0, port1, port2;
extern CCU8_GLOBAL_TypeDef ccu80;
extern CCU8_CC8_TypeDef ccu80_cc80, ccu80_cc81, ccu80_cc82, ccu80_cc83;
extern HRPWM0_Type hrpwm0;
extern HRPWM0_HRC_Type hrpwm0_hrc0;
extern VADC_GLOBAL_TypeDef vadc;
extern VADC_G_TypeDef vadc_g0;
extern USIC_CH_TypeDef usic0_ch0, usic0_ch1;
extern SCU_GENERAL_TypeDef scu_general;
extern SCU_RESET_TypeDef scu_reset;
extern SCU_CLK_TypeDef scu_clk;
extern SCU_OSC_TypeDef scu_osc;
extern SCU_PLL_TypeDef scu_pll;
extern FLASH0_GENERAL_TypeDef flash0;
}  // namespace tovane::host::cells

#define PORT0 (&tovane::host::cells::port0)
#define PORT1 (&tovane::host::cells::port1)
#define PORT2 (&tovane::host::cells::port2)
#define CCU80 (&tovane::host::cells::ccu80)
#define CCU80_CC80 (&tovane::host::cells::ccu80_cc80)
#define CCU80_CC81 (&tovane::host::cells::ccu80_cc81)
#define CCU80_CC82 (&tovane::host::cells::ccu80_cc82)
#define CCU80_CC83 (&tovane::host::cells::ccu80_cc83)
#define HRPWM0 (&tovane::host::cells::hrpwm0)
#define HRPWM0_HRC0 (&tovane::host::cells::hrpwm0_hrc0)
#define VADC (&tovane::host::cells::vadc)
#define VADC_G0 (&tovane::host::cells::vadc_g0)
#define USIC0_CH0 (&tovane::host::cells::usic0_ch0)
#define USIC0_CH1 (&tovane::host::cells::usic0_ch1)
#define SCU_GENERAL (&tovane::host::cells::scu_general)
#define SCU_RESET (&tovane::host::cells::scu_reset)
#define SCU_CLK (&tovane::host::cells::scu_clk)
#define SCU_OSC (&tovane::host::cells::scu_osc)
#define SCU_PLL (&tovane::host::cells::scu_pll)
#define FLASH0 (&tovane::host::cells::flash0)

#endif
