// The interrupt handlers: control tick, conversion interrupt, UART receive and transmit.
#ifndef TOVANE_ISR_H
#define TOVANE_ISR_H

#include "xmc4200_handlers.h"

#endif
