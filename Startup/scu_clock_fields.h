// Field positions of the clock registers that start-up programs, in one place.
//
// ASSUMED (our reading of the register facts, not yet seen in this part's
// manual) - check these first when a board does not come up at 80 MHz:
//   OSCHPCTRL  MODE bits 5:4, OSCVAL bits 19:16
//   PLLSTAT    VCOBYST 0 (1 = VCO bypassed, prescaler mode), PWDSTAT 1,
//              VCOLOCK 2, K1RDY 4, K2RDY 5, BY 6, PLLLV 7, PLLHV 8, PLLSP 9
//   PLLCON0    VCOBYP 0, VCOPWD 1, FINDIS 4, PLLPWD 16, RESLD 18
//   PLLCON2    PINSEL 0, K1INSEL 8
//   CLKCLR     WDTCDI 5 (CCUCDI 4 mirrors the documented CLKSET.CCUCEN)
// Confirmed by the divider word 0x01054f01 of the 80 MHz clock tree:
//   PLLCON1    K1DIV 6:0, NDIV 14:8, K2DIV 22:16, PDIV 27:24
// Documented: SYSCLKCR SYSDIV 7:0, SYSSEL 16; CPUCLKCR CPUDIV 0; SysTick CTRL
// COUNTFLAG 16; SCB CCR UNALIGN_TRP 3, CPACR CP10/CP11 bits 23:20; FLASH0 FCON
// WSPFLASH 3:0.
#ifndef TOVANE_SCU_CLOCK_FIELDS_H
#define TOVANE_SCU_CLOCK_FIELDS_H

#include <stdint.h>

constexpr uint32_t OSCHPCTRL_MODE_Msk = 0x3u << 4;
constexpr uint32_t OSCHPCTRL_OSCVAL_Pos = 16;
constexpr uint32_t OSCHPCTRL_OSCVAL_Msk = 0xFu << OSCHPCTRL_OSCVAL_Pos;

constexpr uint32_t PLLSTAT_VCOBYST = 1u << 0;
constexpr uint32_t PLLSTAT_VCOLOCK = 1u << 2;
constexpr uint32_t PLLSTAT_PLLLV = 1u << 7;
constexpr uint32_t PLLSTAT_PLLHV = 1u << 8;
constexpr uint32_t PLLSTAT_PLLSP = 1u << 9;
// The oscillator watchdog's three flags together: the crystal runs within limits.
constexpr uint32_t PLLSTAT_OSC_USABLE = PLLSTAT_PLLLV | PLLSTAT_PLLHV | PLLSTAT_PLLSP;

constexpr uint32_t PLLCON0_VCOBYP = 1u << 0;
constexpr uint32_t PLLCON0_VCOPWD = 1u << 1;
constexpr uint32_t PLLCON0_FINDIS = 1u << 4;
constexpr uint32_t PLLCON0_PLLPWD = 1u << 16;
constexpr uint32_t PLLCON0_RESLD = 1u << 18;

constexpr uint32_t PLLCON1_K1DIV_Pos = 0;
constexpr uint32_t PLLCON1_NDIV_Pos = 8;
constexpr uint32_t PLLCON1_K2DIV_Pos = 16;
constexpr uint32_t PLLCON1_PDIV_Pos = 24;
constexpr uint32_t PLLCON1_K1DIV_Msk = 0x7Fu << PLLCON1_K1DIV_Pos;
constexpr uint32_t PLLCON1_NDIV_Msk = 0x7Fu << PLLCON1_NDIV_Pos;
constexpr uint32_t PLLCON1_K2DIV_Msk = 0x7Fu << PLLCON1_K2DIV_Pos;
constexpr uint32_t PLLCON1_PDIV_Msk = 0xFu << PLLCON1_PDIV_Pos;

constexpr uint32_t PLLCON2_PINSEL = 1u << 0;

constexpr uint32_t CLKCLR_WDTCDI = 1u << 5;

constexpr uint32_t SYSCLKCR_SYSDIV_Msk = 0xFFu;
constexpr uint32_t SYSCLKCR_SYSSEL_PLL = 1u << 16;
constexpr uint32_t CPUCLKCR_CPUDIV = 1u << 0;

constexpr uint32_t SYSTICK_CTRL_COUNTFLAG = 1u << 16;
constexpr uint32_t SCB_CCR_UNALIGN_TRP = 1u << 3;
constexpr uint32_t SCB_CPACR_CP10_CP11_FULL = 0xFu << 20;
constexpr uint32_t FCON_WSPFLASH_Msk = 0xFu;

#endif
