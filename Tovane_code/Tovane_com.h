// Serial monitor: the UART rings' size and the monitor's two functions.
#ifndef TOVANE_COM_H
#define TOVANE_COM_H

#include <stdint.h>

#include "platform.h"

#define SCI_BUFF_SIZE 32     // bytes per ring
#define SCI_BUFF_LIMIT 0x1f  // index mask: index = (index + 1) & SCI_BUFF_LIMIT

#define SCI_RECORD_SIZE 7  // sign, five digits, carriage return

// Examines the newest received byte and answers the newest request once its
// reply fits into the transmit ring, once per main-loop pass.
void SerialBus_observer(void);
// Queues the seven-byte decimal record of `value` and starts the transmission.
void DisplayVallue(int value);

#endif
