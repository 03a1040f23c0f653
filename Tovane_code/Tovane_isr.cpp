// The interrupt handlers. The control tick and the conversion interrupt run up
// to 30 000 and 250 000 times a second: straight-line code, no calls, no loops.
#include "Tovane_isr.h"

#include "Tovane_main.h"
#include "Tovane_services.h"
#include "xmc4200.h"

// The control tick (SysTick, priority 63): measurement, protection, output
// switching, switching times and the PWM update, every tick and in every state.
// The conversion interrupt (priority 15) may preempt it anywhere but in one
// held section, from the status snapshot through the protection bits to the
// end of the pin operations: a trip it makes then lands either before the
// snapshot (the tick sees the run bits clear and switches off) or after the
// pins (its passive state stands until the next tick). Every volatile is
// read once into a local. The likely/unlikely marks lay out the running
// state's path with few taken branches; they change no outcome.
extern "C" void SysTick_Handler(void) {
  const uint32_t now = RT_base + 1u;
  RT_base = now;

  const int32_t adc_iin = (int32_t)ADC_RESULT_IIN;
  Adc_Iin = adc_iin;
  const int32_t adc_uin = (int32_t)ADC_RESULT_UIN;
  Adc_Uin = adc_uin;
  const int32_t adc_uout = (int32_t)ADC_RESULT_FCMD;
  Adc_Uout = adc_uout;

  // A 16-bit sample times either range stays below 2^31.
  const int32_t uin_real = (adc_uin * U_IN_RANGE) >> 12;
  Uin_real = uin_real;
  const int32_t iin_real = (adc_iin * I_IN_RANGE) >> 12;
  Iin_real = iin_real;

  // Product and sum rounded separately (the build forbids fused multiply-add,
  // which changes the result for some samples); the cast truncates toward zero.
  const int32_t fout = (int32_t)(F_OUT_OFFSET + F_OUT_GAIN * (float)adc_uout);
  Fout_real = fout;
  const int32_t t_req = (fout != 0) ? (SYSTEM_CLK * 100) / fout : 0;
  ECtrl_T_req = t_req;

  const int32_t uin_acc = Uin_filtmp;
  Uin_filtmp = uin_acc - (uin_acc >> ADC_SR_FILTER) + uin_real;
  const int32_t iin_acc = Iin_filtmp;
  Iin_filtmp = iin_acc - (iin_acc >> ADC_SR_FILTER) + iin_real;

  // Current limitation and over-current, in the held section that ends after
  // the pins. Every fuse level lies above the limitation's threshold, so one
  // unlikely branch covers both. The limitation shortens the period under
  // external control by at most a whole longest period, and keeps the
  // rectifiers off while it acts and for 300 ticks after; an over-current
  // sets only the bits here, the pins follow from the status below.
  static_assert(I_IN_FUSE_LOW > I_IN_LIMIT && I_IN_FUSE_HIGH > I_IN_LIMIT, "a fuse level implies the limitation");
  int32_t limitation = Iin_limitation;
  const uint32_t held = HoldOff_Begin(PRIO_CONVERSION_IRQ);
  uint32_t status = Status_register;
  if (iin_real > I_IN_LIMIT) [[unlikely]] {
    limitation += I_IN_PERIOD_DCR_STEP;
    if (limitation > BRIDGE_PERIOD_MAX) limitation = BRIDGE_PERIOD_MAX;
    // Never earlier than a lock-out already armed (the 600 ticks after a
    // hand-over). The rebasing runs with this tick held off and moves the
    // counter and the deadline together, so the comparison holds across it.
    const uint32_t lock_out = now + DELAY_BASE_IOC;
    if (lock_out > RTbase_AftBridge) RTbase_AftBridge = lock_out;
    status &= ~SRbit_SyncEn;
    const int32_t fuse = (Iin_fuse_low != 0) ? I_IN_FUSE_LOW : I_IN_FUSE_HIGH;
    if (iin_real > fuse) {
      status &= ~SRbit_FaultStop;
      Fault_register = Fault_register | FRbit_OverCurr;
    }
    Status_register = status;
  } else {
    limitation -= I_IN_PERIOD_DCR_STEP;
    if (limitation < 0) limitation = 0;
  }
  Iin_limitation = limitation;

  // Capacitive mode: the conversion interrupt counts, the tick judges and
  // bounds the count, so ten clean samples always clear the verdict again.
  const int32_t capmode = CapMode_counter;
  if (capmode >= CAP_MODE_LIMIT) [[unlikely]] {
    if ((status & SRbit_ExtCtrl) != 0u && fout <= CAP_F_MIN) Fault_register = Fault_register | FRbit_CapMode;
    CapMode_counter = CAP_MODE_LIMIT;
  } else if (capmode == 0) [[likely]] {
    Fault_register = Fault_register & ~FRbit_CapMode;
  }

  // Applied every tick, changed or not: the operations are idempotent, and the
  // next tick re-applies the passive state after an interrupt trip.
  if ((status & (SRbit_Running | SRbit_BurstMode)) == SRbit_Running) [[likely]] {
    BRIDGE_CFG_ON;
    if ((status & SRbit_SyncEn) != 0u) [[likely]] {
      SYNC_CFG_ON;
    } else {
      SYNC_CFG_OFF;
    }
  } else {
    BRIDGE_CFG_OFF;
    SYNC_CFG_OFF;
  }
  HoldOff_End(held);

  // The period follows the command only while running under external control;
  // otherwise the state machine's value stands. Both clamps correct the global
  // itself, so the main loop never reads an illegal period or dead time. The
  // unclamped command period is not stored on its own: nothing that reads
  // PWM_period can run between it and the clamp.
  int32_t period;
  if ((status & (SRbit_Running | SRbit_ExtCtrl)) == (SRbit_Running | SRbit_ExtCtrl)) {
    period = t_req - limitation;
  } else {
    period = PWM_period;
  }
  if (period > BRIDGE_PERIOD_MAX) {
    period = BRIDGE_PERIOD_MAX;
  } else if (period < BRIDGE_PERIOD_MIN) {
    period = BRIDGE_PERIOD_MIN;
  }
  PWM_period = period;

  int32_t deadtime = PWM_deadtime;
  if (deadtime > DEADTIME_MAX) {
    deadtime = DEADTIME_MAX;
  } else if (deadtime < BRIDGE_DT_BASE) {
    deadtime = BRIDGE_DT_BASE;
  }
  PWM_deadtime = deadtime;

  // Rectifier instants from the status as it is now (the main loop may have
  // changed SRbit_TonEn since the snapshot; the conversion interrupt never does).
  // Each rectifier turns on with its bridge gate (SYNC_ON_DELAY later under
  // SRbit_TonEn), conducts at most SR_MaxOnTime + dead time, and is off by the
  // end of its half-period (SR_offDelay earlier without SRbit_TonEn). An empty
  // window gives a zero-length pulse, never a rising time after the falling one.
  const int32_t half = period / 2;
  const int32_t max_on = SR_MaxOnTime;
  int32_t on_delay;
  int32_t sr1_latest;
  int32_t sr2_latest;
  if ((Status_register & SRbit_TonEn) != 0u) [[unlikely]] {  // above the nominal input voltage
    on_delay = SYNC_ON_DELAY;
    sr1_latest = half;
    sr2_latest = period;
  } else {
    const int32_t off_delay = SR_offDelay;
    on_delay = 0;
    sr1_latest = half - off_delay;
    sr2_latest = period - off_delay;
  }
  int32_t sr1_rising = deadtime + on_delay;
  int32_t sr1_falling = sr1_latest;
  if (sr1_falling > sr1_rising + max_on + deadtime) sr1_falling = sr1_rising + max_on + deadtime;
  if (sr1_rising > sr1_falling) sr1_rising = sr1_falling;
  int32_t sr2_rising = half + deadtime + on_delay;
  int32_t sr2_falling = sr2_latest;
  if (sr2_falling > sr2_rising + max_on + deadtime) sr2_falling = sr2_rising + max_on + deadtime;
  if (sr2_rising > sr2_falling) sr2_rising = sr2_falling;
  SR1_risingTime = sr1_rising;
  SR1_fallingTime = sr1_falling;
  SR2_risingTime = sr2_rising;
  SR2_fallingTime = sr2_falling;

  CHANGE_PWM_REGISTERS(period, deadtime, sr1_rising, sr1_falling, sr2_rising, sr2_falling);
}

// The capacitive-mode count after one sample: up on a capacitive-mode sample
// (result above CAP_MODE_THRESHOLD_DIG), else down, never below 0. The count
// is never negative (this handler floors it, the tick sets the limit), so at
// 0 a clean sample leaves it at 0. `result_high` is the result register
// shifted left by 16: the fields above the result drop out without a mask.
static inline __attribute__((always_inline)) int32_t Capmode_count_after(int32_t count, uint32_t result_high) {
  static_assert(CAP_MODE_THRESHOLD_DIG == 62, "the compare below takes 63 << 16 as an immediate");
#if defined(TOVANE_HOST)
  const int32_t stepped = count + ((result_high >> 16) > (uint32_t)CAP_MODE_THRESHOLD_DIG ? 1 : -1);
  return stepped < 0 ? 0 : stepped;
#else
  // Carry set by a capacitive-mode sample: + carry - (1 - carry), then the
  // sign bit clears a -1. Four instructions for every call, no branch, so
  // that every call takes as long as the one that counts.
  __asm__("cmp %[high], #0x3F0000\n\t"
          "adc %[count], %[count], #0\n\t"
          "sbc %[count], %[count], #0\n\t"
          "bic %[count], %[count], %[count], asr #31"
          : [count] "+r"(count)
          : [high] "r"(result_high)
          : "cc");
  return count;
#endif
}

// The over-current levels, compared with the result register shifted left by
// 16 (the fields above the result dropped): a level L compares as
// (L << 16 | 0xFFFF), the largest such value below L + 1.
constexpr uint32_t FUSE_LOW_HIGH_HALF = (uint32_t)I_IN_FUSE_LOW_DIG << 16 | 0xFFFFu;
constexpr uint32_t FUSE_HIGH_HIGH_HALF = (uint32_t)I_IN_FUSE_HIGH_DIG << 16 | 0xFFFFu;
static_assert(I_IN_FUSE_LOW_DIG < I_IN_FUSE_HIGH_DIG, "the low level is the lower one");

// A constant loaded from its literal at this point of the code, not earlier:
// a load behind a load or store takes one cycle, and the constant holds no
// register before it is needed. (The compiler would load it at the start.)
template <uint32_t VALUE>
static inline __attribute__((always_inline)) uint32_t Constant_loaded_here(void) {
#if defined(TOVANE_HOST)
  return VALUE;
#else
  uint32_t value;
  __asm__ volatile("ldr %0, =%c1" : "=r"(value) : "i"(VALUE));
  return value;
#endif
}

// The conversion interrupt (priority 15, the most urgent): once per switching
// period, after the capacitive-mode sample of slice 3's trigger. It counts
// capacitive-mode samples for the tick's verdict and trips the stage off on
// over-current, up to a whole tick before the tick could (raw levels: one
// count before the tick's scaled comparison). Nothing preempts it, so its
// read-modify-writes need no hold-off. No floating point, no division: it
// runs up to 250 000 times a second. It fits in the registers an exception
// saves by itself only with a literal address per global.
extern "C" TOVANE_LITERAL_ADDRESSES TOVANE_TEXT_OF_ITS_OWN("conversion_interrupt") void VADC0_G0_0_IRQHandler(void) {
  // The count is stored before the current sample is read: the handler then
  // needs no register beyond those the exception saves, and the loads behind
  // the store take one cycle each.
  const uint32_t capmode_result = VADC_G0->RES[0];
  CapMode_counter = Capmode_count_after(CapMode_counter, capmode_result << 16);
  const uint32_t iin_result = VADC_G0->RES[1];
  const uint32_t fuse_low = Constant_loaded_here<FUSE_LOW_HIGH_HALF>();

  // A sample at or below the low level trips on neither, so the common call
  // compares with a constant and never reads the level flag. The rare path
  // shifts the sample again (seen through a register, the compiler cannot
  // share the shift, which would cost the common call an instruction).
  if ((iin_result << 16) > fuse_low) [[unlikely]] {
    if (Iin_fuse_low != 0 || ((uint32_t)Tovane_in_register(iin_result) << 16) > FUSE_HIGH_HIGH_HALF) {
      Status_register = Status_register & ~SRbit_FaultStop;
      Fault_register = Fault_register | FRbit_OverCurr;
      BRIDGE_CFG_OFF;
      SYNC_CFG_OFF;
    }
  }
}

// UART receive (priority 30), once per received byte: store it as the newest
// and count it. No room or line-status check: the monitor only ever reads the
// newest byte, so an overwritten old one loses nothing. The index is masked
// where it is used, so no received byte can land outside the ring.
extern "C" void USIC0_0_IRQHandler(void) {
  const int32_t w = RxWrIndex & SCI_BUFF_LIMIT;
  RxBuffer[w] = (uint8_t)(USIC0_CH1->RBUF & 0xFFu);
  RxWrIndex = (w + 1) & SCI_BUFF_LIMIT;
  // Counted in unsigned arithmetic: wraps instead of overflowing (that would
  // take 2^31 bytes with the main loop stalled).
  RxCount = (int32_t)((uint32_t)RxCount + 1u);
}

// UART transmit (priority 29): one byte per transmit shift event or producer
// start request; each byte sent raises the next event. The entry that finds
// nothing left ends the chain (TxActive 0), so the next producer call starts a
// new one even while the channel is still busy with the last stop bit.
extern "C" void USIC0_1_IRQHandler(void) {
  const int32_t count = TxCount;
  if (count <= 0) {
    TxActive = 0;
    return;
  }
  const int32_t r = TxRdIndex & SCI_BUFF_LIMIT;
  const uint8_t byte = TxBuffer[r];
  TxCount = count - 1;  // the producer adds only with this interrupt held off
  USIC0_CH1->TBUF[3] = byte;  // with TCSR as set, the alias index means nothing
  TxRdIndex = (r + 1) & SCI_BUFF_LIMIT;
}
