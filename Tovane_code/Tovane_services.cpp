// Supervisory services of the main loop: time base, state machine, rectifier
// supervision, dead time, characteristic tables, faults and LED. The
// likely/unlikely marks lay out the running state's pass with few taken
// branches; they change no outcome.
#include "Tovane_services.h"

#include "Tovane_interpolation.h"
#include "Tovane_main.h"

// ---------------------------------------------------------------- time base
// Deadlines are absolute counter values: armed as counter + n, expired when
// below the counter (unsigned, strict). The counters never wrap: once past
// their limit both they and all their deadlines drop by the limit together, so
// no comparison changes its outcome.

// The difference, or 0 where the subtraction borrows (a deadline at the limit
// gives 0 either way): one subtraction and one conditional move per deadline.
static uint32_t less_or_zero(uint32_t t, uint32_t limit) {
  uint32_t rest;
  return __builtin_sub_overflow(t, limit, &rest) ? 0u : rest;
}

void RT_0s05Limitation(volatile uint32_t *time) { *time = less_or_zero(*time, RT_0S05_COUNT_LIM); }

void RT_30minLimitation(volatile uint32_t *time) { *time = less_or_zero(*time, RT_30MIN_COUNT_LIM); }

void RealTimeUnit(void) {
  // The tick increments RT_base and arms RTbase_AftBridge: held off from the
  // reading to the last rebased deadline, no tick is lost and no deadline is
  // rebased twice. One rebasing per call; a slow pass catches up over the next.
  const uint32_t held = HoldOff_Begin(PRIO_CONTROL_TICK);
  const uint32_t base = RT_base;
  const bool rebased = base > RT_0S05_COUNT_LIM;
  if (rebased) [[unlikely]] {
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

  // Only the main loop writes the s05 counter and its deadlines.
  uint32_t s05 = RT_s05;
  if (rebased) [[unlikely]] {
    s05 = s05 + 1u;
    RT_s05 = s05;
  }
  if (s05 > RT_30MIN_COUNT_LIM) [[unlikely]] {
    RT_s05 = s05 - RT_30MIN_COUNT_LIM;
    RT_30minLimitation(&RTs05_LEDblink);
    RT_30minLimitation(&RTs05_AftSt);
    RT_30minLimitation(&RTs05_AFW);
    RT_30min = RT_30min + 1u;
  }
}

// ---------------------------------------------------------------- status and fault words
// The tick and the conversion interrupt clear run bits and set fault bits of
// the same words: every change here is a read-modify-write of the named bits
// on the current value, with both held off.
static void status_set(uint32_t bits) {
  const uint32_t held = HoldOff_Begin(PRIO_CONVERSION_IRQ);
  Status_register = Status_register | bits;
  HoldOff_End(held);
}

static void status_clear(uint32_t bits) {
  const uint32_t held = HoldOff_Begin(PRIO_CONVERSION_IRQ);
  Status_register = Status_register & ~bits;
  HoldOff_End(held);
}

// SRbit_AftSt, SRbit_ExtCtrl and SRbit_BurstMode change only here: the
// handlers clear run bits alone. The status a pass read and keeps up to date
// therefore holds their value in the register, and setting or clearing them
// to what they already are would write the word back unchanged: it is left
// out, with its hold-off. Run bits still go through status_set/status_clear.
constexpr uint32_t MAIN_LOOP_BITS = SRbit_AftSt | SRbit_ExtCtrl | SRbit_BurstMode;
static_assert((MAIN_LOOP_BITS & (SRbit_FaultStop | SRbit_SyncEn)) == 0u, "the handlers clear none of them");

template <uint32_t BITS>
static void main_loop_bits_set(uint32_t &status) {
  static_assert((BITS & ~MAIN_LOOP_BITS) == 0u, "a bit the handlers also change");
  if ((status & BITS) != BITS) [[unlikely]] status_set(BITS);
  status |= BITS;
}

template <uint32_t BITS>
static void main_loop_bits_clear(uint32_t &status) {
  static_assert((BITS & ~MAIN_LOOP_BITS) == 0u, "a bit the handlers also change");
  if ((status & BITS) != 0u) [[unlikely]] status_clear(BITS);
  status &= ~BITS;
}

static void fault_set(uint32_t bits) {
  const uint32_t held = HoldOff_Begin(PRIO_CONVERSION_IRQ);
  Fault_register = Fault_register | bits;
  HoldOff_End(held);
}

static void fault_clear(uint32_t bits) {
  const uint32_t held = HoldOff_Begin(PRIO_CONVERSION_IRQ);
  Fault_register = Fault_register & ~bits;
  HoldOff_End(held);
}

// ---------------------------------------------------------------- table interpolation
using TurnOffCurrentAxis = TableAxis<SR_TAB_I_MIN, SR_TAB_I_MAX, SR_TAB_I_NUM>;
using TurnOffPeriodAxis = TableAxis<SR_TAB_T_MIN, SR_TAB_T_MAX, SR_TAB_T_NUM>;
using DeadTimeCurrentAxis = TableAxis<DT_TAB_I_MIN, DT_TAB_I_MAX, DT_TAB_I_NUM>;
using DeadTimeVoltageAxis = TableAxis<DT_TAB_U_MIN, DT_TAB_U_MAX, DT_TAB_U_NUM>;

// ---------------------------------------------------------------- state machine
constexpr int32_t SWEEP_PERIOD_STEP = 6;     // timer ticks per sweep step
constexpr int32_t SWEEP_DEADTIME_STEP = 6;   // largest dead-time fall per sweep step
constexpr uint32_t SWEEP_STEP_DELAY = RT_0MS1 * 5;  // 15: one step per 16 or more control ticks
constexpr uint32_t FUSE_LOW_DELAY = RT_0MS1 * 5;    // high fuse level for 16+ ticks of a run
constexpr uint32_t SYNC_RAMP_DELAY = RT_0MS1 * 5;   // rectifier on-time ramp step interval
constexpr int32_t U_IN_TON_DISABLE = U_IN_TON_ENABLE - 50;

// The tick clamps PWM_period to BRIDGE_PERIOD_MAX, below FR_RAMP_STOP. A sweep
// that waited for FR_RAMP_STOP would stall at 80 kHz for ever under a command
// of 80 kHz or less, switching with the open-loop watch, the capacitive-mode
// verdict and the current limitation all idle. The sweep therefore also hands
// over at the longest period the tick lets through.
constexpr int32_t SWEEP_LONGEST_PERIOD = FR_RAMP_STOP < BRIDGE_PERIOD_MAX ? FR_RAMP_STOP : BRIDGE_PERIOD_MAX;
static_assert(SWEEP_LONGEST_PERIOD == 1000, "sweep hands over at 80 kHz at the latest");

// Rectifier supervision of a run-branch pass, on the status as the hand-over
// left it. Returns the SRbit_TonEn decision, which reaches Status_register
// together with SRbit_Running.
static bool rectifier_supervision(uint32_t status, int32_t iin, int32_t uin) {
  // Above U_IN_SYNC_AREA0 both lines rise with the input voltage; the
  // disable line is worked out only where it is looked at.
  const bool sloped = uin > U_IN_SYNC_AREA0;
  int32_t so_SRon = F_SYNC_ON_AREA0;
  if (sloped) [[likely]] so_SRon = (int32_t)((float)uin * FU_SYNC_ON_RATIO + (float)FU_SYNC_ON_SHIFT);

  const int32_t fout = Fout_real;
  const int32_t iin_now = Iin_real;
  bool sync_on = (status & SRbit_SyncEn) != 0u;
  bool enabled = false;
  if (fout < so_SRon && iin_now < I_SYNC_ON && (status & SRbit_ExtCtrl) != 0u) [[likely]] {
    // The tick starts a current limitation by clearing SRbit_SyncEn and
    // re-arming the lock-out: checked and enabled with it held off, so no
    // limitation can start between the check and the enable. An over-current
    // trip since this pass read the status has cleared SRbit_Running: the
    // rectifiers of a stopped stage are not enabled. Held off, none of these
    // words can change: each is read once, all of them, without branches.
    const uint32_t held = HoldOff_Begin(PRIO_CONVERSION_IRQ);
    const uint32_t now = Status_register;
    enabled = (Iin_limitation == 0) & (RTbase_AftBridge < RT_base) & ((now & SRbit_Running) != 0u) &
              (Fault_register == 0u);
    if (enabled) Status_register = now | SRbit_SyncEn;
    HoldOff_End(held);
  }
  if (enabled) [[likely]] {
    sync_on = true;
  } else {
    int32_t so_SRoff = F_SYNC_OFF_AREA0;
    if (sloped) so_SRoff = (int32_t)((float)uin * FU_SYNC_OFF_RATIO + (float)FU_SYNC_OFF_SHIFT);
    if (fout > so_SRoff || iin_now > I_SYNC_OFF) {
      status_clear(SRbit_SyncEn);
      sync_on = false;
    }
  }

  if (!sync_on) [[unlikely]] {
    // The next enable starts the soft ramp from 0 again.
    SR_MaxOnTime = 0;
    SR_offDelay = SYNC_OFF_DELAY;
    return false;
  }
  if (RTbase_SyncRamp < RT_base) {
    const int32_t on_time = SR_MaxOnTime;
    SR_MaxOnTime = on_time <= SYNC_ON_MAX - SOFT_START ? on_time + SOFT_START : SYNC_ON_MAX;
    RTbase_SyncRamp = RT_base + SYNC_RAMP_DELAY;
  }
  // Hysteresis without branches: on above the enable level, off below the
  // disable level (the lower of the two), kept in between.
  static_assert(U_IN_TON_DISABLE < U_IN_TON_ENABLE, "hysteresis");
  const bool ton = (((status & SRbit_TonEn) != 0u) | (uin > U_IN_TON_ENABLE)) & (uin >= U_IN_TON_DISABLE);
  const float so_ftmp = interpolate(Toff_delay_tab, TurnOffCurrentAxis(iin), TurnOffPeriodAxis(PWM_period));
  // Truncated first, then limited in integers: a value between -1 and 0
  // truncates to 0, so every value gives what limiting it at 0.0 first gives.
  const int32_t advance = (int32_t)so_ftmp;
  SR_offDelay = advance < 0 ? 0 : advance;
  return ton;
}

static void run_branch(uint32_t status, int32_t iin, int32_t uin) {
  // Burst mode only under external control, with hysteresis.
  const int32_t fout = Fout_real;
  if (fout < F_BURST_OFF || (status & SRbit_ExtCtrl) == 0u) [[likely]] {
    main_loop_bits_clear<SRbit_BurstMode>(status);
  } else if (fout > F_BURST_ON) {
    main_loop_bits_set<SRbit_BurstMode>(status);
  }

  // Hand-over, burst pause or sweep step. Under external control the tick
  // overwrites the period every tick, so there only the dead-time walk acts;
  // the period limit ends only the sweep, or a command of 80 kHz or less would
  // freeze that walk.
  const int32_t period = PWM_period;
  const int32_t deadtime = PWM_deadtime;
  const int32_t deadtime_req = DeadTime_req;
  // The running state is under external control: laid out as the likely case.
  const bool external = __builtin_expect((status & SRbit_ExtCtrl) != 0u, 1);
  const int32_t longest = external ? FR_RAMP_STOP : SWEEP_LONGEST_PERIOD;
  if (period >= longest || (period > ECtrl_T_req && deadtime == deadtime_req)) [[unlikely]] {
    if ((status & SRbit_ExtCtrl) == 0u) RTbase_AftBridge = RT_base + DELAY_BASE_SYNC;
    main_loop_bits_set<SRbit_ExtCtrl>(status);
  } else if ((status & SRbit_BurstMode) != 0u) [[unlikely]] {
    main_loop_bits_clear<SRbit_ExtCtrl>(status);
    PWM_period = BRIDGE_PERIOD_BURST;
  } else if (RTbase_PWMramp < RT_base) [[likely]] {
    // The dead time reaches its request before the period moves on. Laid
    // out in line: a pass with a step is the longer one.
    if (deadtime <= deadtime_req) [[likely]] {
      PWM_period = period + SWEEP_PERIOD_STEP;
      PWM_deadtime = deadtime_req;
    } else if (deadtime > deadtime_req + SWEEP_DEADTIME_STEP) {
      PWM_deadtime = deadtime - SWEEP_DEADTIME_STEP;
    } else {
      PWM_deadtime = deadtime_req;
    }
    RTbase_PWMramp = RT_base + SWEEP_STEP_DELAY;
  }

  const bool ton = rectifier_supervision(status, iin, uin);

  // A trip during this pass has cleared SRbit_RunReq and set a fault bit: the
  // stage is not marked running again behind its back.
  const uint32_t held = HoldOff_Begin(PRIO_CONVERSION_IRQ);
  const uint32_t now = Status_register;
  uint32_t next = (now & ~SRbit_TonEn) | (ton ? SRbit_TonEn : 0u);
  if (Fault_register == 0u && (now & SRbit_RunReq) != 0u) next |= SRbit_Running;
  Status_register = next;
  HoldOff_End(held);

  if (RTbase_fuseLow < RT_base) Iin_fuse_low = 1;
}

static void stopped_branch(void) {
  status_clear(SRbit_Running | SRbit_SyncEn | SRbit_TonEn | SRbit_ExtCtrl | SRbit_BurstMode);
  PWM_period = BRIDGE_PERIOD_MIN;
  Iin_fuse_low = 0;
  // Re-armed in every stopped pass: a run starts on the high fuse level.
  RTbase_fuseLow = RT_base + FUSE_LOW_DELAY;
  PWM_deadtime = DeadTime_req;
  SR_MaxOnTime = 0;
  SR_offDelay = SYNC_OFF_DELAY;
}

static int32_t dead_time_request(int32_t iin, int32_t uin) {
  const float so_ftmp = interpolate(DT_table, DeadTimeCurrentAxis(iin), DeadTimeVoltageAxis(uin));
  // Truncated first, then limited in integers: the same as limiting to 0.0
  // and 20.0 first (between -1 and 0 truncates to 0, between 20 and 21 to
  // 20). An interpolated value lies within +-765, where truncation is defined.
  const int32_t above_base = (int32_t)so_ftmp;
  if (above_base < 0) return BRIDGE_DT_BASE;
  if (above_base > 20) return BRIDGE_DT_BASE + 20;
  return above_base + BRIDGE_DT_BASE;
}

// One LED step per two s05 ticks; the pattern is chosen every pass, the step
// count carries over a change of pattern. s05: RT_s05 as the pass read it
// (only RealTimeUnit, later in the pass, changes it).
static void led_pattern(bool ran, uint32_t s05) {
  int32_t on_steps = 0;
  int32_t end = 10;
  if (Fault_register != 0u) {
    on_steps = 1;
    end = 5;
  } else if (ran) {
    on_steps = 10;
    end = 0;
  }
  LEDblink_cmp1 = on_steps;
  LEDblink_cmp2 = end;

  if (RTs05_LEDblink < s05) {
    const int32_t count = LEDblink_cnt;
    if (count < on_steps) {
      LED_ON;
      LEDblink_cnt = count + 1;
    } else if (count < end) {
      LED_OFF;
      LEDblink_cnt = count + 1;
    } else {
      LEDblink_cnt = 0;
    }
    RTs05_LEDblink = s05 + 1u;
  }
}

void Status_observer(void) {
  // The pass decides from the status read here, updated by its own changes.
  uint32_t status;
  {
    const uint32_t held = HoldOff_Begin(PRIO_CONVERSION_IRQ);
    status = Status_register;
    if (Fault_register != 0u) [[unlikely]] {
      status &= ~SRbit_FaultStop;
      Status_register = status;
    } else if ((status & (SRbit_AftSt | SRbit_RunReq)) == SRbit_AftSt) {
      status |= SRbit_STB;
      Status_register = status;
    }
    HoldOff_End(held);
  }

  // The start delay ends here; the new bit is acted on in the next pass.
  const uint32_t s05 = RT_s05;
  if (RTs05_AftSt < s05) [[likely]] main_loop_bits_set<SRbit_AftSt>(status);

  if ((status & SRbit_STB) != 0u) [[unlikely]] {
    // A trip since the first step has cleared SRbit_STB: then no run request.
    const uint32_t held = HoldOff_Begin(PRIO_CONVERSION_IRQ);
    const uint32_t now = Status_register;
    const bool standby = (now & SRbit_STB) != 0u;
    if (standby) Status_register = (now | SRbit_RunReq) & ~SRbit_STB;
    HoldOff_End(held);
    status &= ~SRbit_STB;
    if (standby) status |= SRbit_RunReq;
  }

  const int32_t iin = Iin_filtmp >> ADC_SR_FILTER;
  const int32_t uin = Uin_filtmp >> ADC_SR_FILTER;
  Iin_filtered = iin;
  Uin_filtered = uin;

  const bool run = (status & SRbit_RunReq) != 0u;
  if (run) [[likely]] {
    run_branch(status, iin, uin);
  } else {
    stopped_branch();
  }

  // After both branches: they use the request of the previous pass.
  DeadTime_req = dead_time_request(iin, uin);
  led_pattern(run, s05);
}

// ---------------------------------------------------------------- faults
constexpr uint32_t OPEN_LOOP_DELAY = RT_1MS0 * 30;  // 900 control ticks
constexpr uint32_t UIN_ERROR_DELAY = RT_1MS0 * 5;   // 150 control ticks
constexpr int32_t F_OPEN_LOOP_CLEAR = F_OPEN_LOOP_HZ + 100;
constexpr int32_t U_IN_CLEAR_MIN = U_IN_MINIMAL + 50;
constexpr int32_t U_IN_CLEAR_MAX = U_IN_MAXIMAL - 50;

void Fault_observer(void) {
  const int32_t fout = Fout_real;
  const uint32_t base = RT_base;

  // Both deadlines belong to the main loop alone: the value just armed is the
  // one compared, without reading it back.
  uint32_t open_loop;
  if (fout > F_OPEN_LOOP_HZ || (Status_register & SRbit_ExtCtrl) == 0u) [[likely]] {
    open_loop = base + OPEN_LOOP_DELAY;
    RTbase_OpenLoop = open_loop;
  } else {
    open_loop = RTbase_OpenLoop;
  }
  if (open_loop < base) [[unlikely]] {
    fault_set(FRbit_OpenLoop);
  }

  // At exactly U_IN_MINIMAL or U_IN_MAXIMAL only the delayed fault acts.
  const int32_t uin = Uin_filtered;
  const bool outside = uin < U_IN_MINIMAL || uin > U_IN_MAXIMAL;
  uint32_t uin_error;
  if (uin > U_IN_MINIMAL && uin < U_IN_MAXIMAL) [[likely]] {
    uin_error = base + UIN_ERROR_DELAY;
    RTbase_UinError = uin_error;
  } else {
    uin_error = RTbase_UinError;
  }
  if (uin_error < base || (outside && (Status_register & SRbit_ExtCtrl) != 0u)) [[unlikely]] {
    fault_set(FRbit_Uinput);
  }

  if (Fault_register == 0u) [[likely]] {
    return;
  }

  // After-fault wait: re-armed while a condition is still bad, so the
  // automatic restart comes only once it has been good for the whole wait.
  const uint32_t s05 = RT_s05;
  // Only the main loop changes SRbit_ExtCtrl: one look serves the whole wait.
  const bool external = (Status_register & SRbit_ExtCtrl) != 0u;
  if (fout < F_OPEN_LOOP_HZ && external) {
    RTs05_AFW = s05 + DELAY_S05_AFTFAULT0;
    return;
  }
  if (outside) {
    RTs05_AFW = s05 + DELAY_S05_AFTFAULT1;
    return;
  }
  if (RTs05_AFW >= s05) return;

  if (fout > F_OPEN_LOOP_CLEAR || !external) fault_clear(FRbit_OpenLoop);
  if (uin > U_IN_CLEAR_MIN && uin < U_IN_CLEAR_MAX) {
    fault_clear(FRbit_Uinput);
    RTs05_AFW = s05 + DELAY_S05_AFTFAULT1;
  } else {
    // In a border band of the window: looked at again after the long wait.
    RTs05_AFW = s05 + DELAY_S05_AFTFAULT0;
  }
}

// ---------------------------------------------------------------- tables
// Turn-off advance of the rectifiers, timer ticks: rows over Iin_filtered
// (400, 800, ..., 5200), columns over PWM_period (540, 647, 755, 862, 970).
static const uint8_t TOFF_DELAY_VALUES[SR_TAB_I_NUM][SR_TAB_T_NUM] = {
    {0, 64, 116, 168, 219}, {0, 64, 116, 168, 219}, {0, 64, 116, 168, 219}, {0, 64, 116, 168, 219},
    {0, 64, 106, 168, 219}, {0, 56, 106, 168, 219}, {0, 53, 106, 168, 219}, {0, 50, 106, 168, 219},
    {0, 48, 106, 168, 219}, {0, 46, 106, 168, 219}, {0, 45, 111, 168, 219}, {0, 44, 111, 168, 219},
    {0, 44, 111, 168, 219},
};

// Bridge dead time above BRIDGE_DT_BASE, timer ticks: rows over Iin_filtered
// (1000, 1800, 2600, 3400), columns over Uin_filtered (3600 ... 4100 by 100).
static const uint8_t DEAD_TIME_VALUES[DT_TAB_I_NUM][DT_TAB_U_NUM] = {
    {0, 4, 8, 12, 15, 18},
    {0, 4, 8, 12, 15, 18},
    {0, 4, 8, 12, 15, 18},
    {0, 4, 5, 10, 15, 18},
};

void Table_setting(void) {
  for (int32_t i = 0; i < SR_TAB_I_NUM; ++i)
    for (int32_t t = 0; t < SR_TAB_T_NUM; ++t) Toff_delay_tab[i][t] = TOFF_DELAY_VALUES[i][t];
  for (int32_t i = 0; i < DT_TAB_I_NUM; ++i)
    for (int32_t u = 0; u < DT_TAB_U_NUM; ++u) DT_table[i][u] = DEAD_TIME_VALUES[i][u];
}
