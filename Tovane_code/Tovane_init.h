// Peripheral set-up, run once by main in this order: ports, ADC, PWM unit, UART.
#ifndef TOVANE_INIT_H
#define TOVANE_INIT_H

void Init_Ports(void);
void Init_ADC(void);
void Init_PWM(void);
void Init_SCI(void);

#endif
