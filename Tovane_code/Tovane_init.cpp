// Peripheral set-up: status LED and test pin, the ADC group, the PWM unit, the UART.
#include "Tovane_init.h"

#include "Tovane_main.h"
#include "Tovane_services.h"
#include "xmc4200.h"

void Init_Ports(void) {}

void Init_ADC(void) {}

void Init_PWM(void) {}

void Init_SCI(void) {}
