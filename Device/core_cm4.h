// Cortex-M4 core blocks (SysTick, NVIC, SCB, FPU) and the core operations the
// firmware uses: SysTick_Config, NVIC_SetPriority, NVIC_EnableIRQ, and the
// interrupt hold-off around read-modify-writes of shared words.
#ifndef TOVANE_CORE_CM4_H
#define TOVANE_CORE_CM4_H

#include <stddef.h>
#include <stdint.h>

#include "xmc4200_io.h"

typedef struct {
  io32_t CTRL;   // 0x0 bit 0 ENABLE, bit 1 TICKINT, bit 2 CLKSOURCE (core clock), bit 16 COUNTFLAG
  io32_t LOAD;   // 0x4 reload value, 24 bits
  io32_t VAL;    // 0x8 current value; any write clears it
  io32_t CALIB;  // 0xC calibration
} SysTick_Type;
static_assert(offsetof(SysTick_Type, LOAD) == 0x4, "SysTick LOAD");
static_assert(offsetof(SysTick_Type, VAL) == 0x8, "SysTick VAL");

typedef struct {
  io32_t ISER[8];        // 0x000 set-enable
  uint32_t RESERVED0[24];
  io32_t ICER[8];        // 0x080 clear-enable
  uint32_t RESERVED1[24];
  io32_t ISPR[8];        // 0x100 set-pending
  uint32_t RESERVED2[24];
  io32_t ICPR[8];        // 0x180 clear-pending
  uint32_t RESERVED3[24];
  io32_t IABR[8];        // 0x200 active bits
  uint32_t RESERVED4[56];
  io8_t IP[240];         // 0x300 priority bytes; only the top __NVIC_PRIO_BITS bits exist
  uint32_t RESERVED5[644];
  io32_t STIR;           // 0xE00 software trigger
} NVIC_Type;
static_assert(offsetof(NVIC_Type, ICER) == 0x080, "NVIC ICER");
static_assert(offsetof(NVIC_Type, ISPR) == 0x100, "NVIC ISPR");
static_assert(offsetof(NVIC_Type, IABR) == 0x200, "NVIC IABR");
static_assert(offsetof(NVIC_Type, IP) == 0x300, "NVIC IP");
static_assert(offsetof(NVIC_Type, STIR) == 0xE00, "NVIC STIR");

typedef struct {
  io32_t CPUID;    // 0x00
  io32_t ICSR;     // 0x04 interrupt control and state
  io32_t VTOR;     // 0x08 vector table offset
  io32_t AIRCR;    // 0x0C application interrupt and reset control
  io32_t SCR;      // 0x10 system control
  io32_t CCR;      // 0x14 configuration and control (UNALIGN_TRP = bit 3)
  io8_t SHP[12];   // 0x18 system handler priority bytes, exceptions 4..15
  io32_t SHCSR;    // 0x24
  io32_t CFSR;     // 0x28
  io32_t HFSR;     // 0x2C
  io32_t DFSR;     // 0x30
  io32_t MMFAR;    // 0x34
  io32_t BFAR;     // 0x38
  io32_t AFSR;     // 0x3C
  io32_t PFR[2];   // 0x40
  io32_t DFR;      // 0x48
  io32_t ADR;      // 0x4C
  io32_t MMFR[4];  // 0x50
  io32_t ISAR[5];  // 0x60
  uint32_t RESERVED0[5];
  io32_t CPACR;    // 0x88 coprocessor access (CP10, CP11 at bits 20..23)
} SCB_Type;
static_assert(offsetof(SCB_Type, VTOR) == 0x08, "SCB VTOR");
static_assert(offsetof(SCB_Type, CCR) == 0x14, "SCB CCR");
static_assert(offsetof(SCB_Type, SHP) == 0x18, "SCB SHP");
static_assert(offsetof(SCB_Type, SHCSR) == 0x24, "SCB SHCSR");
static_assert(offsetof(SCB_Type, CPACR) == 0x88, "SCB CPACR");

typedef struct {
  uint32_t RESERVED0;
  io32_t FPCCR;   // 0x04 (0xE000EF34) context control: lazy stacking
  io32_t FPCAR;   // 0x08
  io32_t FPDSCR;  // 0x0C
} FPU_Type;
static_assert(offsetof(FPU_Type, FPCCR) == 0x04, "FPU FPCCR");

#define SysTick_BASE 0xE000E010UL
#define NVIC_BASE 0xE000E100UL
#define SCB_BASE 0xE000ED00UL
#define FPU_BASE 0xE000EF30UL

#if defined(TOVANE_HOST)
#include "host_core.h"  // the same names on the chip model, and its hold-off
#else
#define SysTick ((SysTick_Type *)SysTick_BASE)
#define NVIC ((NVIC_Type *)NVIC_BASE)
#define SCB ((SCB_Type *)SCB_BASE)
#define FPU ((FPU_Type *)FPU_BASE)
#endif

#define SysTick_CTRL_ENABLE_Msk 1u
#define SysTick_CTRL_TICKINT_Msk 2u
#define SysTick_CTRL_CLKSOURCE_Msk 4u
#define SysTick_LOAD_RELOAD_Msk 0xFFFFFFu

// Priority p of interrupt n (smaller = more urgent): the chip keeps the top
// __NVIC_PRIO_BITS bits of each priority byte, so the byte written is p << 2.
static inline void NVIC_SetPriority(IRQn_Type irqn, uint32_t priority) {
  const uint8_t byte = (uint8_t)((priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu);
  if ((int32_t)irqn >= 0) {
    NVIC->IP[(uint32_t)irqn] = byte;
  } else {
    SCB->SHP[((uint32_t)irqn & 0xFu) - 4u] = byte;
  }
}

static inline void NVIC_EnableIRQ(IRQn_Type irqn) {
  NVIC->ISER[(uint32_t)irqn >> 5] = 1u << ((uint32_t)irqn & 0x1Fu);
}

// Starts SysTick: an exception every `ticks` core clocks at the lowest
// priority, clocked by the core. Returns 1 (and does nothing) when the reload
// does not fit the 24-bit counter.
static inline uint32_t SysTick_Config(uint32_t ticks) {
  if ((ticks - 1u) > SysTick_LOAD_RELOAD_Msk) {
    return 1u;
  }
  SysTick->LOAD = ticks - 1u;
  NVIC_SetPriority(SysTick_IRQn, (1u << __NVIC_PRIO_BITS) - 1u);
  SysTick->VAL = 0u;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
  return 0u;
}

// ---------------------------------------------------------------- hold-off
// HoldOff_Begin(p) keeps every interrupt of priority p or less urgent from
// running until the matching HoldOff_End; more urgent ones still run. It uses
// BASEPRI, so holding off the control tick alone (p = 63) never delays the
// conversion interrupt's over-current trip, and it only ever raises the mask
// (BASEPRI_MAX), so it nests inside handlers. A few instructions each; the
// write takes effect for the next instruction on this core.
#if !defined(TOVANE_HOST)
__attribute__((always_inline)) static inline uint32_t HoldOff_Begin(uint32_t priority) {
  uint32_t saved;
  __asm volatile("mrs %0, basepri" : "=r"(saved)::"memory");
  __asm volatile("msr basepri_max, %0" ::"r"((priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu) : "memory");
  return saved;
}

__attribute__((always_inline)) static inline void HoldOff_End(uint32_t saved) {
  __asm volatile("msr basepri, %0" ::"r"(saved) : "memory");
}

__attribute__((always_inline)) static inline void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
__attribute__((always_inline)) static inline void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
__attribute__((always_inline)) static inline void __DSB(void) { __asm volatile("dsb 0xF" ::: "memory"); }
__attribute__((always_inline)) static inline void __ISB(void) { __asm volatile("isb 0xF" ::: "memory"); }
__attribute__((always_inline)) static inline void __NOP(void) { __asm volatile("nop"); }
#endif

#endif
