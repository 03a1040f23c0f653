// Configuration of the Tovane controller: every tuning value, unit and bit mask,
// fixed at compile time. Values defined by a formula keep the formula; the
// checks below hold them to the values the controller is tuned for (integer
// formulas truncate, single-precision ones round every operation).
#ifndef TOVANE_CONFIG_H
#define TOVANE_CONFIG_H

#include <stdint.h>

// ---------------------------------------------------------------- build, clocks, time base
constexpr int32_t SW_VERSION = 107;           // carried, read by nothing
constexpr int32_t SYSTEM_CLK = 80000;         // kHz: core and timer clock (one timer tick = 12.5 ns)
constexpr int32_t INTERRUPT_FREQ = 30;        // kHz: control-tick rate
constexpr int32_t NORMAL_MODE = 1;            // build switch, read by nothing
constexpr int32_t DC_RAMP_FUNCTION = 0;       // build switch, read by nothing

constexpr uint32_t RT_1MS0 = INTERRUPT_FREQ;                        // control ticks per millisecond
constexpr uint32_t RT_0MS1 = INTERRUPT_FREQ / 10;                   // control ticks per 0.1 ms
constexpr uint32_t RT_0S05_COUNT_LIM = (INTERRUPT_FREQ * 1000) / 20;  // control ticks per s05 tick
constexpr uint32_t RT_30MIN_COUNT_LIM = 36000;                      // s05 ticks per 30 minutes
constexpr uint32_t DELAY_S05_AFTST = 20;       // start delay, s05 ticks
constexpr uint32_t DELAY_S05_AFTFAULT0 = 30;   // long after-fault wait, s05 ticks
constexpr uint32_t DELAY_S05_AFTFAULT1 = 10;   // short after-fault wait, s05 ticks
constexpr uint32_t DELAY_BASE_SYNC = RT_1MS0 * 20;  // rectifier lock-out after the hand-over, control ticks
constexpr uint32_t DELAY_BASE_IOC = RT_1MS0 * 10;   // rectifier lock-out after current limitation, control ticks

// ---------------------------------------------------------------- measurement scaling
constexpr int32_t U_IN_RANGE = 8283;      // input-voltage units per 4096 raw counts
constexpr int32_t I_IN_RANGE = 26230;     // input-current units per 4096 raw counts
constexpr int32_t F_OUT_RANGE_HIGH = 4000;  // frequency units (10 Hz) at F_CORRESP_HIGH
constexpr int32_t F_CORRESP_HIGH = 2357;    // raw count
constexpr int32_t F_OUT_RANGE_LOW = 25000;  // frequency units at F_CORRESP_LOW
constexpr int32_t F_CORRESP_LOW = 372;      // raw count
// Slope and offset of the frequency command over its raw sample.
constexpr float F_OUT_GAIN =
    (float)(F_OUT_RANGE_HIGH - F_OUT_RANGE_LOW) / (float)(F_CORRESP_HIGH - F_CORRESP_LOW);
constexpr float F_OUT_OFFSET = (float)F_OUT_RANGE_LOW - (float)F_CORRESP_LOW * F_OUT_GAIN;
constexpr int32_t ADC_SR_FILTER = 4;      // filter shift: accumulators hold 16x the filtered value

// ---------------------------------------------------------------- input protection
constexpr int32_t U_IN_MAXIMAL = 4200;    // input-voltage units
constexpr int32_t U_IN_MINIMAL = 3400;    // input-voltage units
constexpr int32_t F_OPEN_LOOP_HZ = 5500;  // frequency units: open-loop level, 55 kHz
constexpr int32_t I_IN_FUSE_LOW = 13000;  // input-current units
constexpr int32_t I_IN_FUSE_LOW_DIG = I_IN_FUSE_LOW * 4095 / I_IN_RANGE;    // raw count
constexpr int32_t I_IN_FUSE_HIGH = 22000;                                   // input-current units
constexpr int32_t I_IN_FUSE_HIGH_DIG = I_IN_FUSE_HIGH * 4095 / I_IN_RANGE;  // raw count
constexpr int32_t I_IN_LIMIT = 8516;             // input-current units: current limitation starts above
constexpr int32_t I_IN_PERIOD_DCR_STEP = 40;     // timer ticks of limitation per control tick
constexpr int32_t CAP_MODE_THRESHOLD = 200;      // detection level of the header; the raw sample level is below
// CAP_MODE_THRESHOLD as the conversion interrupt applies it: a raw count of the
// filtered 10-bit capacitive-mode result, above which a sample counts as
// capacitive. No formula of this header turns 200 into it (200 mV on a 3.3 V,
// 10-bit scale would give 200 * 1023 / 3300 = 62), so the raw value is held as
// it is and is what binds.
constexpr int32_t CAP_MODE_THRESHOLD_DIG = 62;
constexpr int32_t CAP_MODE_LIMIT = 10;           // capacitive-mode count for a verdict
constexpr int32_t CAP_F_MIN = 8000;              // frequency units: capacitive-mode fault only at or below

// ---------------------------------------------------------------- bridge frequency, start sweep, dead time
constexpr int32_t FR_RAMP_STOP_FREQ = 7000;                            // frequency units
constexpr int32_t FR_RAMP_STOP = SYSTEM_CLK * 100 / FR_RAMP_STOP_FREQ;  // timer ticks
constexpr int32_t FR_RAMP_PERIOD = 200;                                // carried, read by nothing
constexpr int32_t BRIDGE_FREQ_MIN = 80;     // kHz
constexpr int32_t BRIDGE_FREQ_MAX = 250;    // kHz
constexpr int32_t BRIDGE_FREQ_BURST = 180;  // kHz
constexpr int32_t BRIDGE_PERIOD_MAX = SYSTEM_CLK / BRIDGE_FREQ_MIN;      // timer ticks
constexpr int32_t BRIDGE_PERIOD_MIN = SYSTEM_CLK / BRIDGE_FREQ_MAX;      // timer ticks
constexpr int32_t BRIDGE_PERIOD_BURST = SYSTEM_CLK / BRIDGE_FREQ_BURST;  // timer ticks
constexpr int32_t BRIDGE_DT_BASE = 20;                   // timer ticks: smallest dead time
constexpr int32_t DEADTIME_MAX = BRIDGE_PERIOD_MIN / 2;  // timer ticks
constexpr int32_t GATE_DRV_DELAY = 12;                   // timer ticks from gate to capacitive-mode sample
constexpr int32_t F_BURST_ON = 24500;                    // frequency units
constexpr int32_t F_BURST_OFF = 23000;                   // frequency units
constexpr int32_t DT_TAB_U_NUM = 6;       // dead-time table columns (voltage)
constexpr int32_t DT_TAB_I_NUM = 4;       // dead-time table rows (current)
constexpr int32_t DT_TAB_U_MAX = 4100;    // input-voltage units
constexpr int32_t DT_TAB_U_MIN = 3600;    // input-voltage units
constexpr int32_t DT_TAB_I_MAX = 3400;    // input-current units
constexpr int32_t DT_TAB_I_MIN = 1000;    // input-current units

// ---------------------------------------------------------------- synchronous rectifiers
constexpr int32_t SYNC_ON_DELAY = 20;     // timer ticks
constexpr int32_t SYNC_OFF_DELAY = 40;    // timer ticks: turn-off advance while the rectifiers are off
constexpr int32_t SYNC_ON_MAX = 480;      // timer ticks
constexpr int32_t SOFT_START = SYNC_ON_MAX / 80;  // timer ticks per ramp step
constexpr int32_t U_IN_SYNC_AREA0 = 3800;     // input-voltage units
constexpr int32_t U_IN_SYNC_AREA1 = 4100;     // input-voltage units
constexpr int32_t F_SYNC_ON_AREA0 = 14000;    // frequency units
constexpr int32_t F_SYNC_OFF_AREA0 = 21000;   // frequency units
constexpr int32_t F_SYNC_ON_AREA1 = 18000;    // frequency units
constexpr int32_t F_SYNC_OFF_AREA1 = 23000;   // frequency units
constexpr float FU_SYNC_ON_RATIO =
    (float)(F_SYNC_ON_AREA1 - F_SYNC_ON_AREA0) / (float)(U_IN_SYNC_AREA1 - U_IN_SYNC_AREA0);
constexpr int32_t FU_SYNC_ON_SHIFT = (int32_t)((float)F_SYNC_ON_AREA0 - FU_SYNC_ON_RATIO * (float)U_IN_SYNC_AREA0);
constexpr float FU_SYNC_OFF_RATIO =
    (float)(F_SYNC_OFF_AREA1 - F_SYNC_OFF_AREA0) / (float)(U_IN_SYNC_AREA1 - U_IN_SYNC_AREA0);
constexpr int32_t FU_SYNC_OFF_SHIFT =
    (int32_t)((float)F_SYNC_OFF_AREA0 - FU_SYNC_OFF_RATIO * (float)U_IN_SYNC_AREA0);
constexpr int32_t I_SYNC_ON = 4770;       // input-current units: enable only below
constexpr int32_t I_SYNC_OFF = 7160;      // input-current units: disable above
constexpr int32_t SR_TAB_I_NUM = 13;      // turn-off table rows (current)
constexpr int32_t SR_TAB_T_NUM = 5;       // turn-off table columns (period)
constexpr int32_t SR_TAB_I_MAX = 5200;    // input-current units
constexpr int32_t SR_TAB_I_MIN = 400;     // input-current units
constexpr int32_t SR_TAB_T_MAX = 970;     // timer ticks
constexpr int32_t SR_TAB_T_MIN = 540;     // timer ticks
constexpr int32_t U_IN_TON_ENABLE = 4000;  // input-voltage units

// ---------------------------------------------------------------- status and fault bits
constexpr uint32_t SRbit_STB = 0x0001u;        // standby: start delay over, no fault, no run request
constexpr uint32_t SRbit_Running = 0x0002u;    // power stage in operation
constexpr uint32_t SRbit_SyncEn = 0x0004u;     // synchronous rectifiers enabled
constexpr uint32_t SRbit_TonEn = 0x0008u;      // rectifier timing rule for high input voltage
constexpr uint32_t SRbit_AftSt = 0x0010u;      // start delay over
constexpr uint32_t SRbit_ExtCtrl = 0x0020u;    // bridge period follows the frequency command
constexpr uint32_t SRbit_RunReq = 0x0040u;     // run request
constexpr uint32_t SRbit_BurstMode = 0x0080u;  // burst mode: bridge and rectifiers held off
constexpr uint32_t SRbit_FaultStop = SRbit_STB | SRbit_Running | SRbit_RunReq | SRbit_SyncEn;

constexpr uint32_t FRbit_External = 0x0001u;   // external fault
constexpr uint32_t FRbit_OverCurr = 0x0002u;   // input over-current, latched until reset
constexpr uint32_t FRbit_OpenLoop = 0x0004u;   // open control loop
constexpr uint32_t FRbit_Uinput = 0x0008u;     // input voltage out of range
constexpr uint32_t FRbit_CapMode = 0x0010u;    // capacitive-mode operation

// ---------------------------------------------------------------- interrupt priorities
// Smaller is more urgent. The hold-offs name the priority they keep waiting.
constexpr uint32_t PRIO_CONVERSION_IRQ = 15;  // capacitive-mode sample and fast over-current trip
constexpr uint32_t PRIO_UART_TX = 29;
constexpr uint32_t PRIO_UART_RX = 30;
constexpr uint32_t PRIO_CONTROL_TICK = 63;    // the lowest: SysTick_Config sets it

// ---------------------------------------------------------------- checks
static_assert(RT_1MS0 == 30 && RT_0MS1 == 3 && RT_0S05_COUNT_LIM == 1500, "time base");
static_assert(DELAY_BASE_SYNC == 600 && DELAY_BASE_IOC == 300, "rectifier lock-outs");
static_assert(I_IN_FUSE_LOW_DIG == 2029 && I_IN_FUSE_HIGH_DIG == 3434, "raw fuse levels");
static_assert(__builtin_bit_cast(uint32_t, F_OUT_GAIN) == 0xC12944FFu, "F_OUT_GAIN = -10.579345 in single precision");
static_assert(__builtin_bit_cast(uint32_t, F_OUT_OFFSET) == 0x46E20F08u, "F_OUT_OFFSET = 28935.515625");
static_assert(FR_RAMP_STOP == 1142, "sweep end");
static_assert(BRIDGE_PERIOD_MAX == 1000 && BRIDGE_PERIOD_MIN == 320 && BRIDGE_PERIOD_BURST == 444, "bridge periods");
static_assert(DEADTIME_MAX == 160 && SOFT_START == 6, "dead time and soft start");
static_assert(FU_SYNC_ON_RATIO == 13.333333015441895f && FU_SYNC_OFF_RATIO == 6.666666507720947f, "enable/disable slopes");
static_assert(FU_SYNC_ON_SHIFT == -36666 && FU_SYNC_OFF_SHIFT == -4333, "enable/disable offsets");
static_assert(SRbit_FaultStop == 0x47u, "bits cleared to stop");
static_assert(PRIO_CONTROL_TICK == (1u << 6) - 1u, "the control tick runs at the lowest of 64 levels");

#endif
