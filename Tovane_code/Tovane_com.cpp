// The serial monitor: one-letter requests answered with decimal records.
#include "Tovane_com.h"

#include "Tovane_main.h"
#include "xmc4200.h"

void SerialBus_observer(void) {}

void DisplayVallue(int value) { (void)value; }
