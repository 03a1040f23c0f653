// Peripheral set-up: status LED and test pin, the ADC group, the PWM unit, the UART.
#include "Tovane_init.h"

#include "Tovane_main.h"
#include "Tovane_services.h"
#include "xmc4200.h"

void Init_Ports(void) {
  // Mode first, latch second: after reset the latch is already 0, so the pin
  // never drives high on its way to becoming an output.
  PORT2->IOCR0 &= ~0x7fu;  // P2.0, test pin: PC0 = 0x10, push-pull output
  PORT2->IOCR0 |= 0x80u;
  PORT2->OUT &= ~0x01u;
  PORT1->IOCR0 &= ~0x7f000000u;  // P1.3, status LED: PC3 = 0x10
  PORT1->IOCR0 |= 0x80000000u;
  PORT1->OUT &= ~0x08u;
}

void Init_ADC(void) {
  // Unlike the PWM unit, the converter's clock is ungated before its reset pulse.
  SCU_CLK->CGATCLR0 |= 0x01u;  // VADC
  SCU_RESET->PRSET0 |= 0x01u;  // VADCRS
  SCU_RESET->PRCLR0 |= 0x01u;
  VADC->CLC = 0u;  // DISR = 0: request the module clock
  // No register of the module may be written before it reports its clock
  // running (DISS = 0); no time-out: the gate pins are already low.
  while (VADC->CLC != 0u) {
  }
  VADC->OCS = 0u;
  VADC->GLOBCFG = 0x80008001u;  // DIVA = 1 (analog clock = module clock / 2), DIVWC, SUCAL: calibrate
  VADC_G0->CHASS = 0x08u;       // channel 3 is the group's priority channel

  // Queue 0: one refilling entry for channel 3, started by the slice-3 compare
  // match (trigger input 9 = CCU80 service request 3, rising edge).
  VADC_G0->QCTRL0 = 0x8000c900u;  // XTSEL 9, XTMODE 2, XTWC, TMWC (timer mode off)
  VADC_G0->QMR0 = 5u;             // ENGT 1, ENTR
  VADC_G0->QINR0 = 0xe3u;         // channel 3, RF (refill), ENSI (source event), EXTR (wait for trigger)

  // Background: channels 0, 4, 5 in autoscan, loaded by the same trigger edge.
  VADC->BRSSEL[0] = 0x31u;
  VADC->BRSCTRL = 0xc900u;  // XTSEL 9, XTMODE 2, XTWC
  VADC->BRSMR = 0x15u;      // ENGT 1, ENTR, SCAN; no interrupt

  VADC_G0->CHCTR[0] = 0x10001u;   // input current: class 1, RES[1]
  VADC_G0->CHCTR[3] = 0x200000u;  // capacitive-mode sample: class 0, RES[0], right-aligned
  VADC_G0->CHCTR[4] = 0x20001u;   // input voltage: class 1, RES[2]
  VADC_G0->CHCTR[5] = 0x30001u;   // frequency command: class 1, RES[3]
  VADC_G0->ICLASS[0] = 0x100u;    // 10-bit
  VADC_G0->ICLASS[1] = 0u;        // 12-bit
  VADC_G0->RCR[0] = 0x170000u;    // result filter, selection 7
  VADC_G0->RCR[1] = 0u;
  VADC_G0->RCR[2] = 0u;
  VADC_G0->RCR[3] = 0u;

  VADC_G0->ARBCFG |= 3u;  // ANONC: converter in normal operation
  // Queue at priority 3 in wait-for-start mode: a trigger during a background
  // conversion waits for it instead of cancelling it. Slots 0, 1, 2 enabled.
  VADC_G0->ARBPR |= 0x07000003u;
  // CAL (bit 28) stays set while the start-up calibration runs.
  while ((VADC_G0->ARBCFG & 0x10000000u) != 0u) {
  }
  // Queue 0's source event keeps its reset node pointer: service request 0 of
  // group 0, interrupt 18. Nothing converts before Init_PWM starts slice 3.
  NVIC_SetPriority(VADC0_G0_0_IRQn, PRIO_CONVERSION_IRQ);
  NVIC_EnableIRQ(VADC0_G0_0_IRQn);
}

// The registers that slices 0 to 3 share, in the order the slices take them.
// Event 0 (input H, rising edge) is the global start: it clears the timer,
// performs the pending shadow transfer and starts counting, edge-aligned and
// continuous. Period 320 (a switching period of 321 timer ticks).
static void Slice_setting(CCU8_CC8_TypeDef *slice, uint32_t psl, uint32_t cr1s, uint32_t cr2s, uint32_t chc) {
  slice->INS = 0x10007u;  // EV0IS = 7 (input H), EV0EM = 1 (rising edge)
  slice->CMC = 1u;        // STRTS: event 0 starts the timer
  slice->TC = 0x404u;     // CLST, STRM: the start clears the timer and performs the shadow transfer
  slice->PSL = psl;
  slice->PRS = (uint32_t)BRIDGE_PERIOD_MIN;
  slice->CR1S = cr1s;
  slice->CR2S = cr2s;
  slice->CHC = chc;  // 1: asymmetric, on at compare 1 and off at compare 2
  slice->DTC = 0u;   // the dead time comes from HRPWM0, not the slice
}

void Init_PWM(void) {
  SCU_RESET->PRSET0 |= 0x800080u;  // CCU80RS, HRPWM0RS
  SCU_RESET->PRCLR0 |= 0x800080u;
  SCU_CLK->CGATCLR0 |= 0x800080u;
  SCU_CLK->CLKSET |= 0x10u;  // CCUCEN
  CCU80->GIDLC |= 0x100u;    // SPRB: run the prescaler
  CCU80->GCTRL = 0u;

  // Slice 0: the half-bridge timer, changing over at half the period.
  Slice_setting(CCU80_CC80, 0u, (uint32_t)BRIDGE_PERIOD_MIN / 2u, 0u, 0u);
  CCU80_CC80->STC = 0u;
  CCU80->GIDLC |= 0x01u;  // CS0I
  CCU80->GCSS |= 0x01u;   // S0SE

  // HRPWM0 channel 0 turns the slice-0 state into the complementary bridge
  // pair; its values and dead times follow slice 0's shadow transfer.
  HRPWM0->HRBSC |= 0x100u;                 // HRBE: bias on
  HRPWM0->HRCCFG = 0x30031u;               // HRCPM, HRC0E, HRC1E, CLKC = 3 (80 MHz)
  HRPWM0_HRC0->GC = 0x790au;               // HRM0 = HRM1 = 2, DTE, STC, DSTC, OCS0, OCS1
  HRPWM0_HRC0->GSEL = 0x24002400u;         // latch set on the rising, cleared on the falling edge
  HRPWM0_HRC0->TSEL = 8u;                  // configuration 0 on slice 0, 1 on slice 1
  HRPWM0_HRC0->PL = 0u;                    // passive low
  HRPWM0_HRC0->SDCR = (uint32_t)BRIDGE_DT_BASE;
  HRPWM0_HRC0->SDCF = (uint32_t)BRIDGE_DT_BASE;
  HRPWM0->HRCSTRG |= 0x33u;                // H0ES, H0DES, H1ES, H1DES
  HRPWM0->GLBANA |= 0x40000u;              // GHREN

  // Slices 1 and 2: the rectifiers, one per half period.
  Slice_setting(CCU80_CC81, 0u, 0u, (uint32_t)BRIDGE_PERIOD_MIN / 2u, 1u);
  CCU80_CC81->STC = 0u;
  CCU80->GIDLC |= 0x02u;  // CS1I
  CCU80->GCSS |= 0x10u;   // S1SE
  Slice_setting(CCU80_CC82, 0u, (uint32_t)BRIDGE_PERIOD_MIN / 2u, (uint32_t)BRIDGE_PERIOD_MIN, 1u);
  CCU80_CC82->STC = 0u;
  CCU80->GIDLC |= 0x04u;  // CS2I
  CCU80->GCSS |= 0x100u;  // S2SE

  // Slice 3: its compare-1 match, dead time + gate-driver delay into the
  // period, triggers the capacitive-mode conversion through service request 3.
  Slice_setting(CCU80_CC83, 1u, (uint32_t)(BRIDGE_DT_BASE + GATE_DRV_DELAY), 0u, 0u);  // PSL11: P0.6 idles high
  CCU80_CC83->INTE = 4u;   // CMU1E
  CCU80_CC83->SRS = 0xcu;  // CM1SR = 3
  CCU80->GIDLC |= 0x08u;   // CS3I
  CCU80->GCSS |= 0x1000u;  // S3SE

  PORT0->IOCR4 &= 0xff98ffffu;  // P0.6: PC6 = 0x13, the slice-3 output
  PORT0->IOCR4 |= 0x00980000u;

  // One rising edge starts all four slices in phase; from here the timers run
  // for good and the conversion interrupt comes once per switching period.
  SCU_GENERAL->CCUCON = 0x100u;  // GSC80
  CCU80_CC83->SWR = 0xf3fu;      // clear every event flag of slice 3
}

// UART on USIC0 channel 1, asynchronous mode: 8 data bits LSB first, no parity,
// one stop bit, idle high, three samples around quantum 8 of 16. Bit rate
// 80 MHz x 31/1024 / 16 / 16 = 9460 bit/s, 1.45 % below 9600: a host at 9600
// 8N1 reads it. No FIFO: every byte passes through TBUF and RBUF, one
// interrupt each. Receive: service request 0, priority 30; transmit shift
// events and the producer's start requests: service request 1, priority 29.
void Init_SCI(void) {
  SCU_CLK->CGATCLR0 |= 0x800u;   // USIC0 clock ungated
  SCU_RESET->PRCLR0 |= 0x800u;   // USIC0 out of reset
  USIC0_CH1->KSCFG = 0x3u;       // MODEN with BPMODEN
  // Read back before the channel is touched: the module enable must have
  // taken effect, or the writes below land on a disabled kernel.
  const uint32_t kscfg = USIC0_CH1->KSCFG;
  (void)kscfg;
  USIC0_CH1->CCR = 0u;           // channel off while it is set up
  USIC0_CH1->SCTR = 0x07070102u;  // LSB first, passive level 1, 8-bit frame and word
  USIC0_CH1->CCR = 0x5002u;       // ASC, no parity, transmit shift and receive events on
  USIC0_CH1->PCR_ASCMode = 0x80020805u;  // majority of 3 at quantum 8, 1 stop bit, idle detection
  USIC0_CH1->INPR = 0x00022021u;  // transmit shift -> SR1, receive -> SR0, the rest -> SR2 (unused)
  USIC0_CH1->PSCR = 0x5003u;      // clear TXIDLE, RXIDLE, TSIF, RIF
  USIC0_CH1->PSR_ASCMode |= 0x1u; // TXIDLE
  USIC0_CH1->DX0CR = 0u;          // receive from input A (P2.2), no filter, no inversion
  USIC0_CH1->FDR = 0x801Fu;       // fractional divider, STEP 31
  USIC0_CH1->BRG = 0x000F3C00u;   // divide by 16, 16 quanta per bit
  USIC0_CH1->TCSR = 0x500u;       // each TBUF write sent once, as soon as it is written
  USIC0_CH1->TBCTR = 0u;          // no FIFOs
  USIC0_CH1->RBCTR = 0u;
  NVIC_SetPriority(USIC0_0_IRQn, PRIO_UART_RX);
  NVIC_EnableIRQ(USIC0_0_IRQn);
  NVIC_SetPriority(USIC0_1_IRQn, PRIO_UART_TX);
  NVIC_EnableIRQ(USIC0_1_IRQn);
  PORT2->IOCR4 &= ~0xff00u;       // P2.5: alternate output 2, the channel's data output
  PORT2->IOCR4 |= 0x9000u;
  PORT2->IOCR0 &= ~0xff0000u;     // P2.2: input without pull device
}
