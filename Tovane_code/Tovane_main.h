// The controller's whole state: every global, defined once in Tovane_main.cpp.
// Shared between the main loop and the interrupts, so every one is volatile and
// is read from memory where it is used. Units: see Tovane_config.h.
#ifndef TOVANE_MAIN_H
#define TOVANE_MAIN_H

#include <stdint.h>

#include "Tovane_com.h"
#include "Tovane_config.h"
#include "platform.h"
#include "system_xmc4200.h"

// State words and time base (deadlines: armed as counter + n, expired when below the counter).
extern volatile uint32_t Status_register;   // SRbit_* bits
extern volatile uint32_t Fault_register;    // FRbit_* bits; any set bit keeps the converter stopped
extern volatile uint32_t RT_base;           // control ticks, rebased by RT_0S05_COUNT_LIM
extern volatile uint32_t RT_s05;            // s05 ticks, rebased by RT_30MIN_COUNT_LIM
extern volatile uint32_t RT_30min;          // 30-minute periods since reset
extern volatile uint32_t RTbase_I2Cwrite;   // rebased, never armed
extern volatile uint32_t RTbase_PWMramp;    // next start-sweep step
extern volatile uint32_t RTbase_SyncRamp;   // next rectifier on-time ramp step
extern volatile uint32_t RTbase_AftBridge;  // rectifiers may be enabled after it
extern volatile uint32_t RTbase_OpenLoop;   // open-loop fault deadline
extern volatile uint32_t RTbase_UinError;   // input-voltage fault deadline
extern volatile uint32_t RTbase_fuseLow;    // low over-current level after it
extern volatile uint32_t RTs05_LEDblink;    // next LED step
extern volatile uint32_t RTs05_AftSt;       // end of the start delay
extern volatile uint32_t RTs05_AFW;         // end of the after-fault wait

// Measurements (control tick) and their filters.
extern volatile int32_t Adc_Uin;       // raw input voltage
extern volatile int32_t Adc_Iin;       // raw input current
extern volatile int32_t Adc_Uout;      // raw frequency command
extern volatile int32_t Uin_real;      // input-voltage units
extern volatile int32_t Iin_real;      // input-current units
extern volatile int32_t Fout_real;     // frequency command, 10 Hz
extern volatile int32_t ECtrl_T_req;   // period asked for by the command, timer ticks
extern volatile int32_t Uin_filtmp;    // 16 x filtered input voltage
extern volatile int32_t Iin_filtmp;    // 16 x filtered input current
extern volatile int32_t Uin_filtered;  // published once per main-loop pass
extern volatile int32_t Iin_filtered;  // published once per main-loop pass

// Protection and control.
extern volatile int32_t Iin_fuse_low;     // non-zero: low over-current levels
extern volatile int32_t CapMode_counter;  // capacitive-mode evidence
extern volatile int32_t Iin_limitation;   // period reduction of the current limitation, 0..1000
extern volatile int32_t PWM_period;       // bridge period, timer ticks
extern volatile int32_t PWM_deadtime;     // bridge dead time, timer ticks
extern volatile int32_t DeadTime_req;     // dead time from the dead-time table
extern volatile int32_t SR1_risingTime;   // rectifier compare values, timer ticks
extern volatile int32_t SR1_fallingTime;
extern volatile int32_t SR2_risingTime;
extern volatile int32_t SR2_fallingTime;
extern volatile int32_t SR_MaxOnTime;     // rectifier on-time allowance, ramped 0..SYNC_ON_MAX
extern volatile int32_t SR_offDelay;      // rectifier turn-off advance
extern volatile uint8_t Toff_delay_tab[SR_TAB_I_NUM][SR_TAB_T_NUM];  // over current x period
extern volatile uint8_t DT_table[DT_TAB_I_NUM][DT_TAB_U_NUM];        // over current x voltage
extern volatile int32_t LEDblink_cnt;     // LED step count
extern volatile int32_t LEDblink_cmp1;    // steps with the LED on
extern volatile int32_t LEDblink_cmp2;    // end of the LED pattern

// Serial monitor rings.
extern volatile int32_t RxCount;     // received bytes not yet examined
extern volatile int32_t RxWrIndex;   // next write slot of RxBuffer
extern volatile uint8_t RxBuffer[SCI_BUFF_SIZE];
// The request letter examined but not yet answered because its reply did not
// fit beside the unsent bytes; 0 when none waits. Main loop only.
extern volatile int32_t RxRequest;
extern volatile int32_t TxCount;     // queued bytes not yet sent
extern volatile int32_t TxRdIndex;   // next slot of TxBuffer to send
extern volatile int32_t TxWrIndex;   // next free slot of TxBuffer
extern volatile uint8_t TxBuffer[SCI_BUFF_SIZE];
// Non-zero from a start request until the transmit interrupt finds nothing
// left to send: while it is set a transmit event is still to come and will
// pick up newly queued bytes. Written by the producer (transmit interrupt held
// off) and by the transmit interrupt.
extern volatile int32_t TxActive;

#endif
