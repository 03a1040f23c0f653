// Output operations of the power stage and the board, ADC result reads, and the
// supervisory services of the main loop.
//
// The PWM unit runs for ever once started; the stage is switched only by moving
// its pins between the timer (alternate output) and a low port latch
// (general-purpose output). Each pin operation first clears, with an AND mask
// that keeps the output-direction bit of every field it touches, then sets: a
// pin once made an output never floats, and applying an operation again changes
// nothing. The OFF operations clear the latch before the pins leave the timer,
// so no high pulse occurs. They act at once and are safe from any context.
#ifndef TOVANE_SERVICES_H
#define TOVANE_SERVICES_H

#include <stdint.h>

#include "Tovane_config.h"
#include "platform.h"
#include "xmc4200.h"

// P0.5 and P0.2 to alternate output 4: the HRPWM0 channel-0 complementary pair.
#define BRIDGE_CFG_ON                 \
  do {                                \
    PORT0->IOCR4 &= 0xffffa0ffu;      \
    PORT0->IOCR4 |= 0x0000a000u;      \
    PORT0->IOCR0 &= 0xffa0ffffu;      \
    PORT0->IOCR0 |= 0x00a00000u;      \
  } while (0)

// P0.5 and P0.2 driven low: latch first, then general-purpose output.
#define BRIDGE_CFG_OFF                \
  do {                                \
    PORT0->OUT &= ~0x0024u;           \
    PORT0->IOCR4 &= 0xffff80ffu;      \
    PORT0->IOCR4 |= 0x00008000u;      \
    PORT0->IOCR0 &= 0xff80ffffu;      \
    PORT0->IOCR0 |= 0x00800000u;      \
  } while (0)

// P0.4, P0.3, P0.1, P0.0 to alternate output 3: CCU80 slices 1 and 2. The
// IOCR0 masks keep the byte of P0.2 (a bridge pin) as it is.
#define SYNC_CFG_ON                   \
  do {                                \
    PORT0->IOCR4 &= 0xffffff98u;      \
    PORT0->IOCR4 |= 0x00000098u;      \
    PORT0->IOCR0 &= 0x98ff9898u;      \
    PORT0->IOCR0 |= 0x98009898u;      \
  } while (0)

// The four rectifier gates driven low: latch first, then general-purpose output.
#define SYNC_CFG_OFF                  \
  do {                                \
    PORT0->OUT &= ~0x001bu;           \
    PORT0->IOCR4 &= 0xffffff80u;      \
    PORT0->IOCR4 |= 0x00000080u;      \
    PORT0->IOCR0 &= 0x80ff8080u;      \
    PORT0->IOCR0 |= 0x80008080u;      \
  } while (0)

// New period, dead time and rectifier instants, all in timer ticks. Only shadow
// registers are written; the single transfer request at the end makes the four
// slices (and the dead time, linked to slice 0) take them at the same period
// boundary. Each argument is evaluated once. No clamping: the caller keeps
// per in 320..1000 and dt in 20..160 so that every value fits its 16-bit field.
#define CHANGE_PWM_REGISTERS(per, dt, sr1on, sr1off, sr2on, sr2off) \
  do {                                                              \
    const int32_t pwm_per_ = (per);                                 \
    const int32_t pwm_dt_ = (dt);                                   \
    const int32_t pwm_sr1on_ = (sr1on);                             \
    const int32_t pwm_sr1off_ = (sr1off);                           \
    const int32_t pwm_sr2on_ = (sr2on);                             \
    const int32_t pwm_sr2off_ = (sr2off);                           \
    const auto ccu80_ = TOVANE_BLOCK_BASE(CCU80);                   \
    const auto cc80_ = TOVANE_BLOCK_NEAR(ccu80_, CCU80, CCU80_CC80);  \
    const auto cc81_ = TOVANE_BLOCK_NEAR(ccu80_, CCU80, CCU80_CC81);  \
    const auto cc82_ = TOVANE_BLOCK_NEAR(ccu80_, CCU80, CCU80_CC82);  \
    const auto cc83_ = TOVANE_BLOCK_NEAR(ccu80_, CCU80, CCU80_CC83);  \
    cc80_->PRS = (uint32_t)pwm_per_;                                \
    cc80_->CR1S = (uint32_t)(pwm_per_ / 2);                         \
    HRPWM0_HRC0->SDCR = (uint32_t)pwm_dt_;                          \
    HRPWM0_HRC0->SDCF = (uint32_t)pwm_dt_;                          \
    cc81_->PRS = (uint32_t)pwm_per_;                                \
    cc82_->PRS = (uint32_t)pwm_per_;                                \
    cc81_->CR1S = (uint32_t)pwm_sr1on_;                             \
    cc81_->CR2S = (uint32_t)pwm_sr1off_;                            \
    cc82_->CR1S = (uint32_t)pwm_sr2on_;                             \
    cc82_->CR2S = (uint32_t)pwm_sr2off_;                            \
    cc83_->PRS = (uint32_t)pwm_per_;                                \
    cc83_->CR1S = (uint32_t)(pwm_dt_ + GATE_DRV_DELAY);             \
    TOVANE_BLOCK_NEAR(ccu80_, CCU80, CCU80)->GCSS |= 0x1111u;       \
  } while (0)

// Status LED on P1.3 and test pin P2.0.
#define LED_ON PORT1->OUT |= 0x08u
#define LED_OFF PORT1->OUT &= ~0x08u
#define TEST_ON PORT2->OUT |= 0x01u
#define TEST_OFF PORT2->OUT &= ~0x01u

// ADC results: only the 16-bit RESULT field, newest value whether new or not
// (the channel number and valid flag above it are ignored).
#define ADC_RESULT(n) (VADC_G0->RES[n] & 0xFFFFu)
#define ADC_RESULT_CAPMODE ADC_RESULT(0)  // channel 3, 10-bit, result-filtered
#define ADC_RESULT_IIN ADC_RESULT(1)      // channel 0, input current
#define ADC_RESULT_UIN ADC_RESULT(2)      // channel 4, input voltage
#define ADC_RESULT_FCMD ADC_RESULT(3)     // channel 5, frequency command

// Time base: advances RT_s05 every 1500 control ticks and rebases both counters
// with all their deadlines. Last call of every main-loop pass.
void RealTimeUnit(void);
// A deadline of RT_base (RT_s05) less 1500 (36000), or 0 when not above that.
void RT_0s05Limitation(volatile uint32_t *time);
void RT_30minLimitation(volatile uint32_t *time);

// Main-loop services.
void Status_observer(void);
void Fault_observer(void);
void Table_setting(void);

#endif
