// Synchronous-rectifier supervision inside the run branch of Status_observer:
// enable and disable thresholds, lock-outs, soft ramp, timing rule and the
// turn-off advance from Toff_delay_tab.
#include <vector>

#include "Tovane_isr.h"
#include "firmware_test.h"

namespace {

class RectifierSupervision : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    Table_setting();
    RT_base = 1000;
    RTbase_PWMramp = RT_base + 1000;  // no sweep step: the period stays where it is put
    // Running under external control, a good while after the hand-over.
    Status_register = SRbit_AftSt | SRbit_RunReq | SRbit_Running | SRbit_ExtCtrl;
    set_operating_point(2000, 3800, 10000, 700);
  }

  static void set_operating_point(int32_t current, int32_t voltage, int32_t fout, int32_t period) {
    Iin_filtmp = current * 16;
    Iin_real = current;
    Uin_filtmp = voltage * 16;
    Fout_real = fout;
    PWM_period = period;
    ECtrl_T_req = period;  // as the tick sets it: no hand-over condition
  }

  static bool sync_enabled() { return (Status_register & SRbit_SyncEn) != 0u; }
  static bool ton_enabled() { return (Status_register & SRbit_TonEn) != 0u; }
  static void enable_first() {
    Status_register = Status_register | SRbit_SyncEn;
  }
};

struct Thresholds {
  int32_t voltage, on, off;
};
// The enable and disable lines over the input voltage, single precision.
const Thresholds kThresholds[] = {
    {0, 14000, 21000},    {3800, 14000, 21000}, {3801, 14014, 21007}, {3900, 15334, 21667},
    {4000, 16667, 22333}, {4100, 18000, 23000}, {4200, 19334, 23667},
};

TEST_F(RectifierSupervision, EnablesBelowTheEnableLineOnly) {
  for (const auto& t : kThresholds) {
    for (int32_t fout : {t.on - 1, t.on}) {
      tovane::host::reset();
      SetUp();
      set_operating_point(2000, t.voltage, fout, 700);
      Status_observer();
      EXPECT_EQ(sync_enabled(), fout < t.on) << "voltage " << t.voltage << ", command " << fout;
    }
  }
}

TEST_F(RectifierSupervision, DisablesAboveTheDisableLineOnly) {
  for (const auto& t : kThresholds) {
    for (int32_t fout : {t.off, t.off + 1}) {
      tovane::host::reset();
      SetUp();
      enable_first();
      set_operating_point(2000, t.voltage, fout, 700);
      Status_observer();
      EXPECT_EQ(sync_enabled(), fout <= t.off) << "voltage " << t.voltage << ", command " << fout;
    }
  }
}

TEST_F(RectifierSupervision, CurrentThresholds) {
  struct Case {
    bool enabled_before;
    int32_t current;
    bool enabled_after;
  };
  const Case cases[] = {
      {false, 4769, true}, {false, 4770, false},  // enable only below 4770
      {true, 7160, true},  {true, 7161, false},   // disable only above 7160
      {true, 5000, true},  {false, 5000, false},  // between: kept
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    SetUp();
    if (c.enabled_before) enable_first();
    Iin_real = c.current;
    Status_observer();
    EXPECT_EQ(sync_enabled(), c.enabled_after) << "current " << c.current << " from " << c.enabled_before;
  }
}

TEST_F(RectifierSupervision, NoEnableWithoutExternalControlOrDuringALockOut) {
  struct Case {
    const char* what;
    void (*apply)();
    bool enabled;
  };
  const Case cases[] = {
      {"all conditions met", [] {}, true},
      {"sweep (no external control)",
       [] { Status_register = Status_register & ~SRbit_ExtCtrl; }, false},
      {"current limitation", [] { Iin_limitation = 1; }, false},
      {"hand-over lock-out not expired", [] { RTbase_AftBridge = RT_base; }, false},
      {"hand-over lock-out just expired", [] { RTbase_AftBridge = RT_base - 1u; }, true},
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    SetUp();
    c.apply();
    Status_observer();
    EXPECT_EQ(sync_enabled(), c.enabled) << c.what;
  }
}

// The lock-out after the hand-over (600 control ticks) and the one after a
// current-limitation tick (300): whichever ends later holds the rectifiers
// off, in either order and across the rebasing of the time base (the run
// starts at RT_base 1000 and passes 1500). Control ticks and main-loop passes
// alternate, one each.
TEST_F(RectifierSupervision, ALimitationTickNeverShortensTheLockOutAfterTheHandOver) {
  struct Case {
    int limit_at;  // control ticks after the hand-over; 0: none
    int enabled_at;
  };
  const Case cases[] = {{0, 601}, {1, 601}, {299, 601}, {300, 601}, {450, 751}};
  for (const auto& c : cases) {
    tovane::host::reset();
    SetUp();
    Status_register = SRbit_AftSt | SRbit_RunReq | SRbit_Running;  // sweeping towards the command
    RTbase_PWMramp = 0;
    PWM_period = 790;
    Uin_filtmp = 3640 * 16;
    Iin_filtmp = 1921 * 16;
    VADC_G0->RES[2].set_raw(1800);  // 3640 input-voltage units
    VADC_G0->RES[3].set_raw(1790);  // 99.98 kHz: 800 timer ticks
    int handed_over = -1;
    int enabled = -1;
    for (int tick = 1; tick < 3000 && enabled < 0; ++tick) {
      const bool limiting = handed_over >= 0 && c.limit_at > 0 && tick == handed_over + c.limit_at;
      VADC_G0->RES[1].set_raw(limiting ? 1330 : 300);  // 8517 above the limit, 1921 well below
      SysTick_Handler();
      Status_observer();
      RealTimeUnit();
      if (handed_over < 0 && (Status_register & SRbit_ExtCtrl) != 0u) handed_over = tick;
      if (sync_enabled()) enabled = tick;
    }
    ASSERT_GE(handed_over, 0);
    EXPECT_EQ(enabled - handed_over, c.enabled_at) << "limitation tick " << c.limit_at << " after the hand-over";
  }
}

TEST_F(RectifierSupervision, SoftRampStepsEvery16TicksUpTo480AndRestartsAfterADisable) {
  std::vector<int32_t> seen;
  for (int pass = 0; pass < 82; ++pass) {
    Status_observer();
    seen.push_back(int32_t{SR_MaxOnTime});
    RT_base = RT_base + 16u;
  }
  EXPECT_EQ(seen[0], 6);
  EXPECT_EQ(seen[1], 12);
  EXPECT_EQ(seen[78], 474);
  EXPECT_EQ(seen[79], 480);
  EXPECT_EQ(seen[80], 480);

  // 15 ticks after a step is too early for the next one.
  SR_MaxOnTime = 100;
  RTbase_SyncRamp = RT_base + 15u;
  RT_base = RT_base + 15u;
  Status_observer();
  EXPECT_EQ(SR_MaxOnTime, 100);
  RT_base = RT_base + 1u;
  Status_observer();
  EXPECT_EQ(SR_MaxOnTime, 106);

  Iin_real = 7161;
  Status_observer();
  EXPECT_FALSE(sync_enabled());
  EXPECT_EQ(SR_MaxOnTime, 0);
  EXPECT_EQ(SR_offDelay, SYNC_OFF_DELAY);

  Iin_real = 2000;
  RT_base = RT_base + 16u;
  Status_observer();
  EXPECT_TRUE(sync_enabled());
  EXPECT_EQ(SR_MaxOnTime, 6);
}

TEST_F(RectifierSupervision, TimingRuleHysteresisWhileEnabled) {
  struct Case {
    bool before;
    int32_t voltage;
    bool after;
  };
  const Case cases[] = {
      {false, 4000, false}, {false, 4001, true}, {true, 4000, true},
      {true, 3950, true},   {true, 3949, false}, {false, 3950, false},
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    SetUp();
    enable_first();
    if (c.before) Status_register = Status_register | SRbit_TonEn;
    Uin_filtmp = c.voltage * 16;
    Status_observer();
    ASSERT_TRUE(sync_enabled());
    EXPECT_EQ(ton_enabled(), c.after) << "voltage " << c.voltage << " from " << c.before;
  }

  // Disabled: the rule is dropped whatever the voltage.
  Status_register = Status_register | SRbit_TonEn;
  Fout_real = 30000;
  Status_observer();
  EXPECT_FALSE(sync_enabled());
  EXPECT_FALSE(ton_enabled());
}

TEST_F(RectifierSupervision, TurnOffAdvanceWorkedValues) {
  struct Case {
    int32_t current, period, advance;
  };
  const Case cases[] = {
      {2200, 700, 80},              // 64 - 4 + 20.70698
      {3000, 647, 52}, {3000, 648, 51},  // column 0 offset 107; column 1 offset 1
      {1000, 600, 35},
      {5200, 970, 219}, {6000, 1000, 219},  // last row and column, offsets 0
      {400, 540, 0},    {0, 320, 0},
      {4800, 755, 111},
      {2000, 862, 167}, {2000, 863, 168},  // column 2 offset 107 (106 + 61.7); column 3 offset 1
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    SetUp();
    enable_first();
    set_operating_point(c.current, 3800, 10000, c.period);
    Status_observer();
    ASSERT_TRUE(sync_enabled());
    EXPECT_EQ(SR_offDelay, c.advance) << c.current << ", " << c.period;
  }
}

TEST_F(RectifierSupervision, NegativeInterpolationGivesZeroAdvance) {
  // Falling edges from a high corner: 50 - 45 - 45.1.
  Toff_delay_tab[0][0] = 50;
  Toff_delay_tab[1][0] = 0;
  Toff_delay_tab[0][1] = 0;
  enable_first();
  set_operating_point(760, 3800, 10000, 637);
  Status_observer();
  EXPECT_EQ(SR_offDelay, 0);
}

TEST_F(RectifierSupervision, OppositeCornerOfTheCellIsNotUsed) {
  enable_first();
  set_operating_point(2200, 3800, 10000, 700);
  Toff_delay_tab[5][2] = 255;
  Status_observer();
  EXPECT_EQ(SR_offDelay, 80);
}

}  // namespace
