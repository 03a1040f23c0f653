// Peripheral set-up: status LED and test pin, the ADC group, the PWM unit, the UART.
#include "Tovane_init.h"

#include "Tovane_main.h"
#include "Tovane_services.h"
#include "xmc4200.h"

void Init_Ports(void) {}

void Init_ADC(void) {}

void Init_PWM(void) {}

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
