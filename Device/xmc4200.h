// XMC4200 peripheral register blocks used by the firmware, written by us from
// the chip's register documentation (see the offset checks at the end of each
// block). One struct per block, one pointer per instance.
//
// Addresses and offsets still ASSUMED (from the family's address pattern, not
// yet seen for this part) - re-check these first when bringing up a board:
//   PORT0, PORT1 base (0x100 stride from PORT2); CCU80 global and slice bases;
//   HRPWM0 global base; USIC0_CH0/CH1 bases; SCU_GENERAL and SCU_OSC bases;
//   FLASH0 base; VADC_G0 SEVNP, SRACT, EMUXCTR, VFR, CHCTR, RCR, RES, RESD
//   offsets; RAM sizes in the linker script.
#ifndef TOVANE_XMC4200_H
#define TOVANE_XMC4200_H

#include <stddef.h>
#include <stdint.h>

#include "xmc4200_io.h"

// ---------------------------------------------------------------- interrupts
typedef enum {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  VADC0_G0_0_IRQn = 18,
  CCU80_0_IRQn = 60,
  CCU80_1_IRQn = 61,
  CCU80_2_IRQn = 62,
  CCU80_3_IRQn = 63,
  USIC0_0_IRQn = 84,
  USIC0_1_IRQn = 85,
} IRQn_Type;

#define __NVIC_PRIO_BITS 6u
#define XMC4200_IRQ_COUNT 112u  // interrupt vectors after the 16 core entries

// ---------------------------------------------------------------- ports
// OUT is the output latch (bit n = pin n). IOCRx holds one 5-bit PCn field per
// pin at bits 3..7 of byte (n mod 4): 0x10 = push-pull general-purpose output,
// 0x10 + k = push-pull alternate output k, 0x00 = input without pull device.
typedef struct {
  io32_t OUT;           // 0x00 output latch
  io32_t OMR;           // 0x04 output modification (write-only)
  uint32_t RESERVED0[2];
  io32_t IOCR0;         // 0x10 pin control, pins 0..3
  io32_t IOCR4;         // 0x14 pin control, pins 4..7
  io32_t IOCR8;         // 0x18 pin control, pins 8..11
  io32_t IOCR12;        // 0x1C pin control, pins 12..15 (reserved on PORT0 here)
  uint32_t RESERVED1;
  io32_t IN;            // 0x24 pin levels
  uint32_t RESERVED2[6];
  io32_t PDR0;          // 0x40 pad driver, pins 0..7
  io32_t PDR1;          // 0x44 pad driver, pins 8..15
  uint32_t RESERVED3[6];
  io32_t PDISC;         // 0x60 pad disable (analog pins)
  uint32_t RESERVED4[3];
  io32_t PPS;           // 0x70 power save
  io32_t HWSEL;         // 0x74 hardware (peripheral) control selection
} PORT_Type;
static_assert(offsetof(PORT_Type, OUT) == 0x00, "PORT OUT");
static_assert(offsetof(PORT_Type, IOCR0) == 0x10, "PORT IOCR0");
static_assert(offsetof(PORT_Type, IOCR4) == 0x14, "PORT IOCR4");
static_assert(offsetof(PORT_Type, IN) == 0x24, "PORT IN");
static_assert(offsetof(PORT_Type, PDISC) == 0x60, "PORT PDISC");
static_assert(offsetof(PORT_Type, HWSEL) == 0x74, "PORT HWSEL");

// ---------------------------------------------------------------- CCU80
// Global part of the capture/compare unit 8. GCSS requests shadow transfers
// (write 1 to set); a slice copies PRS/CRxS into PR/CRx at its next period match.
typedef struct {
  io32_t GCTRL;   // 0x00 global control (prescaler input, suspend)
  io32_t GSTAT;   // 0x04 global status (slice idle flags)
  io32_t GIDLS;   // 0x08 idle set
  io32_t GIDLC;   // 0x0C idle clear: CSnI takes slice n out of idle, SPRB starts the prescaler
  io32_t GCSS;    // 0x10 shadow transfer set: SnSE at bit 4n
  io32_t GCSC;    // 0x14 shadow transfer clear
  io32_t GCST;    // 0x18 shadow transfer status
  io32_t GPCHK;   // 0x1C parity checker
  uint32_t RESERVED0[12];
  io32_t ECRD;    // 0x50 extended capture read
  uint32_t RESERVED1[11];
  io32_t MIDR;    // 0x80 module identification
} CCU8_GLOBAL_TypeDef;
static_assert(offsetof(CCU8_GLOBAL_TypeDef, GCTRL) == 0x00, "CCU8 GCTRL");
static_assert(offsetof(CCU8_GLOBAL_TypeDef, GIDLC) == 0x0C, "CCU8 GIDLC");
static_assert(offsetof(CCU8_GLOBAL_TypeDef, GCSS) == 0x10, "CCU8 GCSS");
static_assert(offsetof(CCU8_GLOBAL_TypeDef, ECRD) == 0x50, "CCU8 ECRD");
static_assert(offsetof(CCU8_GLOBAL_TypeDef, MIDR) == 0x80, "CCU8 MIDR");

// One timer slice. PRS, CR1S, CR2S are shadow registers: written at any time,
// they take effect only at the period match after a requested transfer.
typedef struct {
  io32_t INS;     // 0x00 input selector: event sources and edges
  io32_t CMC;     // 0x04 connection matrix: which event starts/stops the timer
  io32_t TCST;    // 0x08 timer status (running, counting direction)
  io32_t TCSET;   // 0x0C timer run set
  io32_t TCCLR;   // 0x10 timer run clear
  io32_t TC;      // 0x14 timer control (counting mode, start/clear behaviour)
  io32_t PSL;     // 0x18 passive levels of the outputs
  io32_t DIT;     // 0x1C dither
  io32_t DITS;    // 0x20 dither shadow
  io32_t PSC;     // 0x24 prescaler
  io32_t FPC;     // 0x28 floating prescaler
  io32_t FPCS;    // 0x2C floating prescaler shadow
  io32_t PR;      // 0x30 active period
  io32_t PRS;     // 0x34 period shadow
  io32_t CR1;     // 0x38 active compare 1
  io32_t CR1S;    // 0x3C compare 1 shadow
  io32_t CR2;     // 0x40 active compare 2
  io32_t CR2S;    // 0x44 compare 2 shadow
  io32_t CHC;     // 0x48 channel control (asymmetric mode, output selection)
  io32_t DTC;     // 0x4C slice dead-time control
  io32_t DC1R;    // 0x50 dead-time values, channel 1
  io32_t DC2R;    // 0x54 dead-time values, channel 2
  uint32_t RESERVED0[6];
  io32_t TIMER;   // 0x70 timer value
  io32_t CV[4];   // 0x74..0x80 capture values
  uint32_t RESERVED1[7];
  io32_t INTS;    // 0xA0 interrupt (event) status
  io32_t INTE;    // 0xA4 interrupt (event) enable
  io32_t SRS;     // 0xA8 service request selector
  io32_t SWS;     // 0xAC software event set
  io32_t SWR;     // 0xB0 software event clear
  io32_t STC;     // 0xB4 cascaded shadow transfer control
} CCU8_CC8_TypeDef;
static_assert(offsetof(CCU8_CC8_TypeDef, INS) == 0x00, "CC8 INS");
static_assert(offsetof(CCU8_CC8_TypeDef, CMC) == 0x04, "CC8 CMC");
static_assert(offsetof(CCU8_CC8_TypeDef, TC) == 0x14, "CC8 TC");
static_assert(offsetof(CCU8_CC8_TypeDef, PSL) == 0x18, "CC8 PSL");
static_assert(offsetof(CCU8_CC8_TypeDef, PR) == 0x30, "CC8 PR");
static_assert(offsetof(CCU8_CC8_TypeDef, PRS) == 0x34, "CC8 PRS");
static_assert(offsetof(CCU8_CC8_TypeDef, CR1) == 0x38, "CC8 CR1");
static_assert(offsetof(CCU8_CC8_TypeDef, CR1S) == 0x3C, "CC8 CR1S");
static_assert(offsetof(CCU8_CC8_TypeDef, CR2) == 0x40, "CC8 CR2");
static_assert(offsetof(CCU8_CC8_TypeDef, CR2S) == 0x44, "CC8 CR2S");
static_assert(offsetof(CCU8_CC8_TypeDef, CHC) == 0x48, "CC8 CHC");
static_assert(offsetof(CCU8_CC8_TypeDef, DTC) == 0x4C, "CC8 DTC");
static_assert(offsetof(CCU8_CC8_TypeDef, TIMER) == 0x70, "CC8 TIMER");
static_assert(offsetof(CCU8_CC8_TypeDef, INTS) == 0xA0, "CC8 INTS");
static_assert(offsetof(CCU8_CC8_TypeDef, INTE) == 0xA4, "CC8 INTE");
static_assert(offsetof(CCU8_CC8_TypeDef, SRS) == 0xA8, "CC8 SRS");
static_assert(offsetof(CCU8_CC8_TypeDef, SWR) == 0xB0, "CC8 SWR");
static_assert(offsetof(CCU8_CC8_TypeDef, STC) == 0xB4, "CC8 STC");

// ---------------------------------------------------------------- HRPWM0
typedef struct {
  io32_t HRBSC;     // 0x00 bias and suspend configuration (HRBE)
  uint32_t RESERVED0;
  io32_t MIDR;      // 0x08 module identification
  uint32_t RESERVED1[2];
  io32_t GLBANA;    // 0x14 global analog configuration (GHREN)
  uint32_t RESERVED2[2];
  io32_t CSGCFG;    // 0x20 comparator/slope generator configuration
  io32_t CSGSETG;   // 0x24
  io32_t CSGCLRG;   // 0x28
  io32_t CSGSTATG;  // 0x2C
  io32_t CSGFCG;    // 0x30
  io32_t CSGFSG;    // 0x34
  io32_t CSGTRG;    // 0x38
  io32_t CSGTRC;    // 0x3C
  io32_t CSGTRSG;   // 0x40
  uint32_t RESERVED3[7];
  io32_t HRCCFG;    // 0x60 high-resolution channel configuration
  io32_t HRCSTRG;   // 0x64 shadow transfer request set (HnES, HnDES)
  io32_t HRCCTRG;   // 0x68 shadow transfer request clear
  io32_t HRCSTSG;   // 0x6C shadow transfer status
  io32_t HRGHRS;    // 0x70 high-resolution generation status
} HRPWM0_Type;
static_assert(offsetof(HRPWM0_Type, HRBSC) == 0x00, "HRPWM0 HRBSC");
static_assert(offsetof(HRPWM0_Type, GLBANA) == 0x14, "HRPWM0 GLBANA");
static_assert(offsetof(HRPWM0_Type, CSGCFG) == 0x20, "HRPWM0 CSGCFG");
static_assert(offsetof(HRPWM0_Type, HRCCFG) == 0x60, "HRPWM0 HRCCFG");
static_assert(offsetof(HRPWM0_Type, HRCSTRG) == 0x64, "HRPWM0 HRCSTRG");
static_assert(offsetof(HRPWM0_Type, HRGHRS) == 0x70, "HRPWM0 HRGHRS");

// One high-resolution channel: turns a CCU8 slice's compare state into a
// complementary pair with dead time. SDCR/SDCF are shadow values, taken over
// with the linked slice's shadow transfer.
typedef struct {
  io32_t GC;    // 0x00 global control (modes, dead-time enable, transfer links)
  io32_t PL;    // 0x04 passive levels
  io32_t GSEL;  // 0x08 set/clear source selection
  io32_t TSEL;  // 0x0C timer selection
  io32_t SC;    // 0x10 status
  io32_t DCR;   // 0x14 active dead time, rising edge
  io32_t DCF;   // 0x18 active dead time, falling edge
  io32_t CR1;   // 0x1C high-resolution compare 1
  io32_t CR2;   // 0x20 high-resolution compare 2
  io32_t SSC;   // 0x24 source selector shadow
  io32_t SDCR;  // 0x28 dead time shadow, rising edge
  io32_t SDCF;  // 0x2C dead time shadow, falling edge
  io32_t SCR1;  // 0x30 compare 1 shadow
  io32_t SCR2;  // 0x34 compare 2 shadow
} HRPWM0_HRC_Type;
static_assert(offsetof(HRPWM0_HRC_Type, GC) == 0x00, "HRC GC");
static_assert(offsetof(HRPWM0_HRC_Type, PL) == 0x04, "HRC PL");
static_assert(offsetof(HRPWM0_HRC_Type, GSEL) == 0x08, "HRC GSEL");
static_assert(offsetof(HRPWM0_HRC_Type, TSEL) == 0x0C, "HRC TSEL");
static_assert(offsetof(HRPWM0_HRC_Type, DCR) == 0x14, "HRC DCR");
static_assert(offsetof(HRPWM0_HRC_Type, DCF) == 0x18, "HRC DCF");
static_assert(offsetof(HRPWM0_HRC_Type, SDCR) == 0x28, "HRC SDCR");
static_assert(offsetof(HRPWM0_HRC_Type, SDCF) == 0x2C, "HRC SDCF");

// ---------------------------------------------------------------- VADC
typedef struct {
  io32_t CLC;              // 0x000 clock control: DISR (bit 0) request, DISS (bit 1) status
  uint32_t RESERVED0;
  io32_t ID;               // 0x008 module identification
  uint32_t RESERVED1[7];
  io32_t OCS;              // 0x028 OCDS control (debug suspend)
  uint32_t RESERVED2[21];
  io32_t GLOBCFG;          // 0x080 global configuration (dividers, calibration start)
  uint32_t RESERVED3[7];
  io32_t GLOBICLASS[2];    // 0x0A0 global input classes
  uint32_t RESERVED4[4];
  io32_t GLOBBOUND;        // 0x0B8 global boundaries
  uint32_t RESERVED5[9];
  io32_t GLOBEFLAG;        // 0x0E0 global event flags
  uint32_t RESERVED6[23];
  io32_t GLOBEVNP;         // 0x140 global event node pointers
  uint32_t RESERVED7[7];
  io32_t GLOBTF;           // 0x160 global test functions
  uint32_t RESERVED8[7];
  io32_t BRSSEL[4];        // 0x180 background channel selection, one word per group
  uint32_t RESERVED9[12];
  io32_t BRSPND[4];        // 0x1C0 background pending channels
  uint32_t RESERVED10[12];
  io32_t BRSCTRL;          // 0x200 background source control (trigger)
  io32_t BRSMR;            // 0x204 background source mode (gating, trigger, autoscan)
  uint32_t RESERVED11[30];
  io32_t GLOBRCR;          // 0x280 global result control
  uint32_t RESERVED12[31];
  io32_t GLOBRES;          // 0x300 global result
  uint32_t RESERVED13[31];
  io32_t GLOBRESD;         // 0x380 global result, debug view
  uint32_t RESERVED14[27];
  io32_t EMUXSEL;          // 0x3F0 external multiplexer select
} VADC_GLOBAL_TypeDef;
static_assert(offsetof(VADC_GLOBAL_TypeDef, CLC) == 0x000, "VADC CLC");
static_assert(offsetof(VADC_GLOBAL_TypeDef, OCS) == 0x028, "VADC OCS");
static_assert(offsetof(VADC_GLOBAL_TypeDef, GLOBCFG) == 0x080, "VADC GLOBCFG");
static_assert(offsetof(VADC_GLOBAL_TypeDef, GLOBICLASS) == 0x0A0, "VADC GLOBICLASS");
static_assert(offsetof(VADC_GLOBAL_TypeDef, GLOBBOUND) == 0x0B8, "VADC GLOBBOUND");
static_assert(offsetof(VADC_GLOBAL_TypeDef, GLOBEFLAG) == 0x0E0, "VADC GLOBEFLAG");
static_assert(offsetof(VADC_GLOBAL_TypeDef, GLOBEVNP) == 0x140, "VADC GLOBEVNP");
static_assert(offsetof(VADC_GLOBAL_TypeDef, GLOBTF) == 0x160, "VADC GLOBTF");
static_assert(offsetof(VADC_GLOBAL_TypeDef, BRSSEL) == 0x180, "VADC BRSSEL");
static_assert(offsetof(VADC_GLOBAL_TypeDef, BRSPND) == 0x1C0, "VADC BRSPND");
static_assert(offsetof(VADC_GLOBAL_TypeDef, BRSCTRL) == 0x200, "VADC BRSCTRL");
static_assert(offsetof(VADC_GLOBAL_TypeDef, BRSMR) == 0x204, "VADC BRSMR");
static_assert(offsetof(VADC_GLOBAL_TypeDef, GLOBRCR) == 0x280, "VADC GLOBRCR");
static_assert(offsetof(VADC_GLOBAL_TypeDef, GLOBRES) == 0x300, "VADC GLOBRES");
static_assert(offsetof(VADC_GLOBAL_TypeDef, GLOBRESD) == 0x380, "VADC GLOBRESD");
static_assert(offsetof(VADC_GLOBAL_TypeDef, EMUXSEL) == 0x3F0, "VADC EMUXSEL");

// One converter group. RES[n] bits 15..0 hold the result; the upper half carries
// the channel number and the valid flag, which the firmware ignores.
typedef struct {
  uint32_t RESERVED0[32];
  io32_t ARBCFG;        // 0x080 arbiter configuration (ANONC; CAL at bit 28)
  io32_t ARBPR;         // 0x084 arbiter priorities and slot enables
  io32_t CHASS;         // 0x088 channel assignment (priority channels)
  uint32_t RESERVED1[5];
  io32_t ICLASS[2];     // 0x0A0 input classes (conversion mode, sample time)
  uint32_t RESERVED2[2];
  io32_t ALIAS;         // 0x0B0
  uint32_t RESERVED3;
  io32_t BOUND;         // 0x0B8
  uint32_t RESERVED4;
  io32_t SYNCTR;        // 0x0C0
  uint32_t RESERVED5;
  io32_t BFL;           // 0x0C8
  io32_t BFLS;          // 0x0CC
  io32_t BFLC;          // 0x0D0
  io32_t BFLNP;         // 0x0D4
  uint32_t RESERVED6[10];
  io32_t QCTRL0;        // 0x100 queue source 0 control (trigger select)
  io32_t QMR0;          // 0x104 queue source 0 mode
  io32_t QSR0;          // 0x108 queue status
  io32_t Q0R0;          // 0x10C queue entry 0
  union {
    io32_t QINR0;       // 0x110 queue input (write)
    io32_t QBUR0;       // 0x110 queue backup (read)
  };
  uint32_t RESERVED7[3];
  io32_t ASCTRL;        // 0x120 scan source control
  io32_t ASMR;          // 0x124 scan source mode
  io32_t ASSEL;         // 0x128 scan channel select
  io32_t ASPND;         // 0x12C scan pending
  uint32_t RESERVED8[20];
  io32_t CEFLAG;        // 0x180 channel event flags
  io32_t REFLAG;        // 0x184 result event flags
  io32_t SEFLAG;        // 0x188 source event flags
  uint32_t RESERVED9;
  io32_t CEFCLR;        // 0x190
  io32_t REFCLR;        // 0x194
  io32_t SEFCLR;        // 0x198
  uint32_t RESERVED10;
  io32_t CEVNP0;        // 0x1A0
  uint32_t RESERVED11[3];
  io32_t REVNP0;        // 0x1B0
  io32_t REVNP1;        // 0x1B4
  uint32_t RESERVED12[2];
  io32_t SEVNP;         // 0x1C0 source event node pointers
  uint32_t RESERVED13;
  io32_t SRACT;         // 0x1C8 service request software activation
  uint32_t RESERVED14[9];
  io32_t EMUXCTR;       // 0x1F0
  uint32_t RESERVED15;
  io32_t VFR;           // 0x1F8 valid flags
  uint32_t RESERVED16;
  io32_t CHCTR[8];      // 0x200 channel control (input class, result register, alignment)
  uint32_t RESERVED17[24];
  io32_t RCR[16];       // 0x280 result control (filter mode, interrupt)
  uint32_t RESERVED18[16];
  io32_t RES[16];       // 0x300 results
  uint32_t RESERVED19[16];
  io32_t RESD[16];      // 0x380 results, debug view
} VADC_G_TypeDef;
static_assert(offsetof(VADC_G_TypeDef, ARBCFG) == 0x080, "VADC_G ARBCFG");
static_assert(offsetof(VADC_G_TypeDef, ARBPR) == 0x084, "VADC_G ARBPR");
static_assert(offsetof(VADC_G_TypeDef, CHASS) == 0x088, "VADC_G CHASS");
static_assert(offsetof(VADC_G_TypeDef, ICLASS) == 0x0A0, "VADC_G ICLASS");
static_assert(offsetof(VADC_G_TypeDef, ALIAS) == 0x0B0, "VADC_G ALIAS");
static_assert(offsetof(VADC_G_TypeDef, SYNCTR) == 0x0C0, "VADC_G SYNCTR");
static_assert(offsetof(VADC_G_TypeDef, BFLNP) == 0x0D4, "VADC_G BFLNP");
static_assert(offsetof(VADC_G_TypeDef, QCTRL0) == 0x100, "VADC_G QCTRL0");
static_assert(offsetof(VADC_G_TypeDef, QMR0) == 0x104, "VADC_G QMR0");
static_assert(offsetof(VADC_G_TypeDef, QSR0) == 0x108, "VADC_G QSR0");
static_assert(offsetof(VADC_G_TypeDef, QINR0) == 0x110, "VADC_G QINR0");
static_assert(offsetof(VADC_G_TypeDef, QBUR0) == 0x110, "VADC_G QBUR0");
static_assert(offsetof(VADC_G_TypeDef, ASCTRL) == 0x120, "VADC_G ASCTRL");
static_assert(offsetof(VADC_G_TypeDef, ASPND) == 0x12C, "VADC_G ASPND");
static_assert(offsetof(VADC_G_TypeDef, CEFLAG) == 0x180, "VADC_G CEFLAG");
static_assert(offsetof(VADC_G_TypeDef, SEFCLR) == 0x198, "VADC_G SEFCLR");
static_assert(offsetof(VADC_G_TypeDef, CEVNP0) == 0x1A0, "VADC_G CEVNP0");
static_assert(offsetof(VADC_G_TypeDef, REVNP0) == 0x1B0, "VADC_G REVNP0");
static_assert(offsetof(VADC_G_TypeDef, SEVNP) == 0x1C0, "VADC_G SEVNP");
static_assert(offsetof(VADC_G_TypeDef, SRACT) == 0x1C8, "VADC_G SRACT");
static_assert(offsetof(VADC_G_TypeDef, EMUXCTR) == 0x1F0, "VADC_G EMUXCTR");
static_assert(offsetof(VADC_G_TypeDef, VFR) == 0x1F8, "VADC_G VFR");
static_assert(offsetof(VADC_G_TypeDef, CHCTR) == 0x200, "VADC_G CHCTR");
static_assert(offsetof(VADC_G_TypeDef, RCR) == 0x280, "VADC_G RCR");
static_assert(offsetof(VADC_G_TypeDef, RES) == 0x300, "VADC_G RES");
static_assert(offsetof(VADC_G_TypeDef, RESD) == 0x380, "VADC_G RESD");

// ---------------------------------------------------------------- USIC channel
typedef struct {
  uint32_t RESERVED0;
  io32_t CCFG;          // 0x004 channel configuration
  uint32_t RESERVED1;
  io32_t KSCFG;         // 0x00C kernel state configuration (MODEN, BPMODEN)
  io32_t FDR;           // 0x010 fractional divider
  io32_t BRG;           // 0x014 baud-rate generator
  io32_t INPR;          // 0x018 interrupt node pointers
  io32_t DX0CR;         // 0x01C input control 0 (receive data)
  io32_t DX1CR;         // 0x020
  io32_t DX2CR;         // 0x024
  io32_t DX3CR;         // 0x028
  io32_t DX4CR;         // 0x02C
  io32_t DX5CR;         // 0x030
  io32_t SCTR;          // 0x034 shift control (frame and word length, passive level)
  io32_t TCSR;          // 0x038 transmit control/status
  io32_t PCR_ASCMode;   // 0x03C protocol control, ASC view
  io32_t CCR;           // 0x040 channel control (mode, interrupt enables)
  io32_t CMTR;          // 0x044 capture mode timer
  io32_t PSR_ASCMode;   // 0x048 protocol status, ASC view (BUSY = bit 9)
  io32_t PSCR;          // 0x04C protocol status clear
  io32_t RBUFSR;        // 0x050 receive buffer status
  io32_t RBUF;          // 0x054 receive buffer
  io32_t RBUFD;         // 0x058 receive buffer, debug view
  io32_t RBUF0;         // 0x05C
  io32_t RBUF1;         // 0x060
  io32_t RBUF01SR;      // 0x064
  io32_t FMR;           // 0x068 flag modification (write-only; SIOn raise service request n)
  uint32_t RESERVED2[5];
  io32_t TBUF[32];      // 0x080 transmit buffer aliases
  io32_t BYP;           // 0x100
  io32_t BYPCR;         // 0x104
  io32_t TBCTR;         // 0x108 transmit FIFO control
  io32_t RBCTR;         // 0x10C receive FIFO control
  io32_t TRBPTR;        // 0x110
  io32_t TRBSR;         // 0x114
  io32_t TRBSCR;        // 0x118
  io32_t OUTR;          // 0x11C
  io32_t OUTDR;         // 0x120
  uint32_t RESERVED3[23];
  io32_t IN[32];        // 0x180 FIFO inputs
} USIC_CH_TypeDef;
static_assert(offsetof(USIC_CH_TypeDef, CCFG) == 0x004, "USIC CCFG");
static_assert(offsetof(USIC_CH_TypeDef, KSCFG) == 0x00C, "USIC KSCFG");
static_assert(offsetof(USIC_CH_TypeDef, FDR) == 0x010, "USIC FDR");
static_assert(offsetof(USIC_CH_TypeDef, BRG) == 0x014, "USIC BRG");
static_assert(offsetof(USIC_CH_TypeDef, INPR) == 0x018, "USIC INPR");
static_assert(offsetof(USIC_CH_TypeDef, DX0CR) == 0x01C, "USIC DX0CR");
static_assert(offsetof(USIC_CH_TypeDef, DX5CR) == 0x030, "USIC DX5CR");
static_assert(offsetof(USIC_CH_TypeDef, SCTR) == 0x034, "USIC SCTR");
static_assert(offsetof(USIC_CH_TypeDef, TCSR) == 0x038, "USIC TCSR");
static_assert(offsetof(USIC_CH_TypeDef, PCR_ASCMode) == 0x03C, "USIC PCR");
static_assert(offsetof(USIC_CH_TypeDef, CCR) == 0x040, "USIC CCR");
static_assert(offsetof(USIC_CH_TypeDef, PSR_ASCMode) == 0x048, "USIC PSR");
static_assert(offsetof(USIC_CH_TypeDef, PSCR) == 0x04C, "USIC PSCR");
static_assert(offsetof(USIC_CH_TypeDef, RBUF) == 0x054, "USIC RBUF");
static_assert(offsetof(USIC_CH_TypeDef, FMR) == 0x068, "USIC FMR");
static_assert(offsetof(USIC_CH_TypeDef, TBUF) == 0x080, "USIC TBUF");
static_assert(offsetof(USIC_CH_TypeDef, BYP) == 0x100, "USIC BYP");
static_assert(offsetof(USIC_CH_TypeDef, TBCTR) == 0x108, "USIC TBCTR");
static_assert(offsetof(USIC_CH_TypeDef, RBCTR) == 0x10C, "USIC RBCTR");
static_assert(offsetof(USIC_CH_TypeDef, OUTDR) == 0x120, "USIC OUTDR");
static_assert(offsetof(USIC_CH_TypeDef, IN) == 0x180, "USIC IN");

#define USIC_CH_PSR_ASCMode_BUSY_Msk (1u << 9)
#define USIC_CH_FMR_SIO1_Msk (1u << 17)

// ---------------------------------------------------------------- SCU
typedef struct {
  io32_t ID;        // 0x00
  io32_t IDCHIP;    // 0x04
  io32_t IDMANUF;   // 0x08
  uint32_t RESERVED0;
  io32_t STCON;     // 0x10 start-up control
  uint32_t RESERVED1[6];
  io32_t GPR0;      // 0x2C
  io32_t GPR1;      // 0x30
  uint32_t RESERVED2[6];
  io32_t CCUCON;    // 0x4C CCU global start control (GSC80 = bit 8)
  uint32_t RESERVED3[15];
  io32_t DTSCON;    // 0x8C die temperature sensor control
  io32_t DTSSTAT;   // 0x90
  uint32_t RESERVED4[12];
  io32_t MIRRSTS;   // 0xC4 mirror update status
} SCU_GENERAL_TypeDef;
static_assert(offsetof(SCU_GENERAL_TypeDef, STCON) == 0x10, "SCU_GENERAL STCON");
static_assert(offsetof(SCU_GENERAL_TypeDef, GPR0) == 0x2C, "SCU_GENERAL GPR0");
static_assert(offsetof(SCU_GENERAL_TypeDef, CCUCON) == 0x4C, "SCU_GENERAL CCUCON");
static_assert(offsetof(SCU_GENERAL_TypeDef, DTSCON) == 0x8C, "SCU_GENERAL DTSCON");
static_assert(offsetof(SCU_GENERAL_TypeDef, MIRRSTS) == 0xC4, "SCU_GENERAL MIRRSTS");

typedef struct {
  io32_t CLKSTAT;     // 0x00 clock status
  io32_t CLKSET;      // 0x04 clock enable set (CCUCEN = bit 4)
  io32_t CLKCLR;      // 0x08 clock enable clear
  io32_t SYSCLKCR;    // 0x0C system clock: SYSDIV bits 7:0, SYSSEL bit 16
  io32_t CPUCLKCR;    // 0x10 CPU clock: CPUDIV bit 0
  io32_t PBCLKCR;     // 0x14 peripheral bus clock: PBDIV bit 0
  io32_t USBCLKCR;    // 0x18
  uint32_t RESERVED0;
  io32_t CCUCLKCR;    // 0x20 CCU clock: CCUDIV bit 0
  io32_t WDTCLKCR;    // 0x24
  io32_t EXTCLKCR;    // 0x28
  io32_t MLINKCLKCR;  // 0x2C
  io32_t SLEEPCR;     // 0x30
  io32_t DSLEEPCR;    // 0x34
  uint32_t RESERVED1[2];
  io32_t CGATSTAT0;   // 0x40 peripheral clock gating status 0
  io32_t CGATSET0;    // 0x44 gate set
  io32_t CGATCLR0;    // 0x48 gate clear (ungate): VADC 0, CCU80 7, USIC0 11, HRPWM0 23
  io32_t CGATSTAT1;   // 0x4C
  io32_t CGATSET1;    // 0x50
  io32_t CGATCLR1;    // 0x54
  io32_t CGATSTAT2;   // 0x58
  io32_t CGATSET2;    // 0x5C
  io32_t CGATCLR2;    // 0x60
} SCU_CLK_TypeDef;
static_assert(offsetof(SCU_CLK_TypeDef, CLKSET) == 0x04, "SCU_CLK CLKSET");
static_assert(offsetof(SCU_CLK_TypeDef, SYSCLKCR) == 0x0C, "SCU_CLK SYSCLKCR");
static_assert(offsetof(SCU_CLK_TypeDef, CPUCLKCR) == 0x10, "SCU_CLK CPUCLKCR");
static_assert(offsetof(SCU_CLK_TypeDef, PBCLKCR) == 0x14, "SCU_CLK PBCLKCR");
static_assert(offsetof(SCU_CLK_TypeDef, CCUCLKCR) == 0x20, "SCU_CLK CCUCLKCR");
static_assert(offsetof(SCU_CLK_TypeDef, CGATSTAT0) == 0x40, "SCU_CLK CGATSTAT0");
static_assert(offsetof(SCU_CLK_TypeDef, CGATCLR0) == 0x48, "SCU_CLK CGATCLR0");
static_assert(offsetof(SCU_CLK_TypeDef, CGATCLR2) == 0x60, "SCU_CLK CGATCLR2");

typedef struct {
  io32_t RSTSTAT;   // 0x00
  io32_t RSTSET;    // 0x04
  io32_t RSTCLR;    // 0x08
  io32_t PRSTAT0;   // 0x0C peripheral reset status 0
  io32_t PRSET0;    // 0x10 peripheral reset assert: VADCRS 0, CCU80RS 7, USIC0RS 11, HRPWM0RS 23
  io32_t PRCLR0;    // 0x14 peripheral reset release
  io32_t PRSTAT1;   // 0x18
  io32_t PRSET1;    // 0x1C
  io32_t PRCLR1;    // 0x20
  io32_t PRSTAT2;   // 0x24
  io32_t PRSET2;    // 0x28
  io32_t PRCLR2;    // 0x2C
} SCU_RESET_TypeDef;
static_assert(offsetof(SCU_RESET_TypeDef, PRSTAT0) == 0x0C, "SCU_RESET PRSTAT0");
static_assert(offsetof(SCU_RESET_TypeDef, PRSET0) == 0x10, "SCU_RESET PRSET0");
static_assert(offsetof(SCU_RESET_TypeDef, PRCLR0) == 0x14, "SCU_RESET PRCLR0");
static_assert(offsetof(SCU_RESET_TypeDef, PRCLR2) == 0x2C, "SCU_RESET PRCLR2");

typedef struct {
  io32_t OSCHPSTAT;    // 0x00 high-precision oscillator status
  io32_t OSCHPCTRL;    // 0x04 high-precision oscillator control (MODE, OSCVAL)
  uint32_t RESERVED0;
  io32_t CLKCALCONST;  // 0x0C
} SCU_OSC_TypeDef;
static_assert(offsetof(SCU_OSC_TypeDef, OSCHPCTRL) == 0x04, "SCU_OSC OSCHPCTRL");
static_assert(offsetof(SCU_OSC_TypeDef, CLKCALCONST) == 0x0C, "SCU_OSC CLKCALCONST");

typedef struct {
  io32_t PLLSTAT;     // 0x00 PLL status (lock, divider ready)
  io32_t PLLCON0;     // 0x04 PLL control 0 (bypass, power down, lock detection)
  io32_t PLLCON1;     // 0x08 PLL dividers: K1DIV, NDIV, K2DIV, PDIV
  io32_t PLLCON2;     // 0x0C PLL input selection (PINSEL)
  io32_t USBPLLSTAT;  // 0x10
  io32_t USBPLLCON;   // 0x14
  uint32_t RESERVED0[4];
  io32_t CLKMXSTAT;   // 0x28 clock multiplexing status
} SCU_PLL_TypeDef;
static_assert(offsetof(SCU_PLL_TypeDef, PLLCON0) == 0x04, "SCU_PLL PLLCON0");
static_assert(offsetof(SCU_PLL_TypeDef, PLLCON1) == 0x08, "SCU_PLL PLLCON1");
static_assert(offsetof(SCU_PLL_TypeDef, PLLCON2) == 0x0C, "SCU_PLL PLLCON2");
static_assert(offsetof(SCU_PLL_TypeDef, CLKMXSTAT) == 0x28, "SCU_PLL CLKMXSTAT");

// ---------------------------------------------------------------- FLASH0
typedef struct {
  uint32_t RESERVED0[1026];
  io32_t ID;        // 0x1008
  uint32_t RESERVED1;
  io32_t FSR;       // 0x1010 flash status
  io32_t FCON;      // 0x1014 flash configuration: WSPFLASH bits 3:0
  io32_t MARP;      // 0x1018
  uint32_t RESERVED2;
  io32_t PROCON0;   // 0x1020
  io32_t PROCON1;   // 0x1024
  io32_t PROCON2;   // 0x1028
} FLASH0_GENERAL_TypeDef;
static_assert(offsetof(FLASH0_GENERAL_TypeDef, ID) == 0x1008, "FLASH0 ID");
static_assert(offsetof(FLASH0_GENERAL_TypeDef, FCON) == 0x1014, "FLASH0 FCON");
static_assert(offsetof(FLASH0_GENERAL_TypeDef, PROCON2) == 0x1028, "FLASH0 PROCON2");

// ---------------------------------------------------------------- instances
// Chip address of each block. The host binds the instance names to model cells
// instead; the emulator of the image maps these addresses onto the same cells.
#define PORT0_BASE 0x48028000UL
#define PORT1_BASE 0x48028100UL
#define PORT2_BASE 0x48028200UL
#define CCU80_BASE 0x40020000UL
#define CCU80_CC80_BASE 0x40020100UL
#define CCU80_CC81_BASE 0x40020200UL
#define CCU80_CC82_BASE 0x40020300UL
#define CCU80_CC83_BASE 0x40020400UL
#define HRPWM0_BASE 0x40020900UL
#define HRPWM0_HRC0_BASE 0x40021300UL
#define VADC_BASE 0x40004000UL
#define VADC_G0_BASE 0x40004400UL
#define USIC0_CH0_BASE 0x40030000UL
#define USIC0_CH1_BASE 0x40030200UL
#define SCU_GENERAL_BASE 0x50004000UL
#define SCU_RESET_BASE 0x50004400UL
#define SCU_CLK_BASE 0x50004600UL
#define SCU_OSC_BASE 0x50004700UL
#define SCU_PLL_BASE 0x50004710UL
#define FLASH0_BASE 0x58001000UL

#if defined(TOVANE_HOST)
#include "host_chip.h"  // the same names, bound to the chip model's cells
#else
#define PORT0 ((PORT_Type *)PORT0_BASE)
#define PORT1 ((PORT_Type *)PORT1_BASE)
#define PORT2 ((PORT_Type *)PORT2_BASE)
#define CCU80 ((CCU8_GLOBAL_TypeDef *)CCU80_BASE)
#define CCU80_CC80 ((CCU8_CC8_TypeDef *)CCU80_CC80_BASE)
#define CCU80_CC81 ((CCU8_CC8_TypeDef *)CCU80_CC81_BASE)
#define CCU80_CC82 ((CCU8_CC8_TypeDef *)CCU80_CC82_BASE)
#define CCU80_CC83 ((CCU8_CC8_TypeDef *)CCU80_CC83_BASE)
#define HRPWM0 ((HRPWM0_Type *)HRPWM0_BASE)
#define HRPWM0_HRC0 ((HRPWM0_HRC_Type *)HRPWM0_HRC0_BASE)
#define VADC ((VADC_GLOBAL_TypeDef *)VADC_BASE)
#define VADC_G0 ((VADC_G_TypeDef *)VADC_G0_BASE)
#define USIC0_CH0 ((USIC_CH_TypeDef *)USIC0_CH0_BASE)
#define USIC0_CH1 ((USIC_CH_TypeDef *)USIC0_CH1_BASE)
#define SCU_GENERAL ((SCU_GENERAL_TypeDef *)SCU_GENERAL_BASE)
#define SCU_RESET ((SCU_RESET_TypeDef *)SCU_RESET_BASE)
#define SCU_CLK ((SCU_CLK_TypeDef *)SCU_CLK_BASE)
#define SCU_OSC ((SCU_OSC_TypeDef *)SCU_OSC_BASE)
#define SCU_PLL ((SCU_PLL_TypeDef *)SCU_PLL_BASE)
#define FLASH0 ((FLASH0_GENERAL_TypeDef *)FLASH0_BASE)
#endif

#include "core_cm4.h"

#endif
