// Register cell types of our register layer.
//
// On the chip a register is a volatile word at a fixed address. On the host
// (TOVANE_HOST) the same names reach a cell of the chip model, which records
// every access in order and lets a peripheral model react to it; the firmware's
// own expressions (PORT0->IOCR4 &= ..., VADC_G0->RES[1]) are unchanged.
#ifndef TOVANE_XMC4200_IO_H
#define TOVANE_XMC4200_IO_H

#include <stdint.h>

#if defined(TOVANE_HOST)
#include "host_register.h"
typedef tovane::host::Reg<uint32_t> io32_t;
typedef tovane::host::Reg<uint8_t> io8_t;
#else
typedef volatile uint32_t io32_t;
typedef volatile uint8_t io8_t;
#endif

#endif
