// Supervisory services of the main loop: time base, state machine, rectifier
// supervision, dead time, characteristic tables, faults and LED.
#include "Tovane_services.h"

#include "Tovane_main.h"

// ---------------------------------------------------------------- time base
// Deadlines are absolute counter values: armed as counter + n, expired when
// below the counter (unsigned, strict). The counters never wrap: once past
// their limit both they and all their deadlines drop by the limit together, so
// no comparison changes its outcome.

void RT_0s05Limitation(volatile uint32_t *time) {
  const uint32_t t = *time;
  *time = t > RT_0S05_COUNT_LIM ? t - RT_0S05_COUNT_LIM : 0u;
}

void RT_30minLimitation(volatile uint32_t *time) {
  const uint32_t t = *time;
  *time = t > RT_30MIN_COUNT_LIM ? t - RT_30MIN_COUNT_LIM : 0u;
}

void RealTimeUnit(void) {
  // The tick increments RT_base and arms RTbase_AftBridge: held off from the
  // reading to the last rebased deadline, no tick is lost and no deadline is
  // rebased twice. One rebasing per call; a slow pass catches up over the next.
  const uint32_t held = HoldOff_Begin(PRIO_CONTROL_TICK);
  const uint32_t base = RT_base;
  const bool rebased = base > RT_0S05_COUNT_LIM;
  if (rebased) {
    RT_base = base - RT_0S05_COUNT_LIM;
    RT_0s05Limitation(&RTbase_I2Cwrite);
    RT_0s05Limitation(&RTbase_PWMramp);
    RT_0s05Limitation(&RTbase_SyncRamp);
    RT_0s05Limitation(&RTbase_AftBridge);
    RT_0s05Limitation(&RTbase_OpenLoop);
    RT_0s05Limitation(&RTbase_UinError);
    RT_0s05Limitation(&RTbase_fuseLow);
  }
  HoldOff_End(held);
  if (rebased) RT_s05 = RT_s05 + 1u;

  // Only the main loop writes the s05 counter and its deadlines.
  const uint32_t s05 = RT_s05;
  if (s05 > RT_30MIN_COUNT_LIM) {
    RT_s05 = s05 - RT_30MIN_COUNT_LIM;
    RT_30minLimitation(&RTs05_LEDblink);
    RT_30minLimitation(&RTs05_AftSt);
    RT_30minLimitation(&RTs05_AFW);
    RT_30min = RT_30min + 1u;
  }
}

// ---------------------------------------------------------------- state machine
void Status_observer(void) {}

// ---------------------------------------------------------------- faults
void Fault_observer(void) {}

// ---------------------------------------------------------------- tables
void Table_setting(void) {}
