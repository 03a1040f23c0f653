// The firmware's interrupt and exception handlers, under their vector names.
#ifndef TOVANE_XMC4200_HANDLERS_H
#define TOVANE_XMC4200_HANDLERS_H

extern "C" {
void SysTick_Handler(void);        // exception 15: the control tick
void VADC0_G0_0_IRQHandler(void);  // interrupt 18: capacitive-mode sample converted
void USIC0_0_IRQHandler(void);     // interrupt 84: UART byte received
void USIC0_1_IRQHandler(void);     // interrupt 85: UART transmit shift / start request
}

#endif
