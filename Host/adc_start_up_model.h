// What the ADC does while Init_ADC waits on it, for the host chip model.
//
// What it models: after VADC->CLC is written with DISR = 0 the module clock
// takes a while before DISS (bit 1) reads 0; GLOBCFG written with SUCAL
// (bit 31) starts the start-up calibration, during which VADC_G0->ARBCFG.CAL
// (bit 28) reads 1 whatever software writes to that register. Time is counted
// in reads of the polled register: each state ends at the `polls`-th read.
// What it does not model: the calibration itself, any conversion, clock rates.
// reset() forgets it, like every bus hook: install it after reset().
#ifndef TOVANE_HOST_ADC_START_UP_MODEL_H
#define TOVANE_HOST_ADC_START_UP_MODEL_H

namespace tovane::host {

void install_adc_start_up_model(unsigned polls = 3);

}  // namespace tovane::host

#endif
