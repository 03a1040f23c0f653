// The operating state machine of Status_observer: lifecycle from reset,
// transitions, start sweep and hand-over, burst mode, fuse level.
#include <algorithm>

#include "firmware_test.h"

namespace {

// Runs Status_observer on hand-set firmware globals and checks the status word, period, dead time
// and deadlines it leaves behind. The fixture stands in for the rest of the firmware: tick() does
// the control tick's share, pass() makes one main-loop pass, and ticks_until() alternates them
// until a status bit appears. RT_base is the clock for all deadlines, so tests that call
// Status_observer directly move it themselves. Results read before the next tick() are the state
// machine's raw output, not yet clamped or replaced by the command period.
constexpr uint32_t kRunning = SRbit_AftSt | SRbit_RunReq | SRbit_Running;  // Sweep
constexpr uint32_t kExternal = kRunning | SRbit_ExtCtrl;
constexpr uint32_t kBurstPause = kRunning | SRbit_BurstMode;
constexpr uint32_t kBurstHold = kExternal | SRbit_BurstMode;

class StateMachine : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    Table_setting();
    // Well past zero, so a ramp deadline still at its reset value has expired and a single pass
    // can already make a sweep step.
    RT_base = 1000;
    // Filters at 0: DeadTime_req comes out at 20 in every pass.
    DeadTime_req = 20;
    // Equal to the request, because the sweep moves the period only once the dead time has arrived
    // there.
    PWM_deadtime = 20;
  }

  // What the control tick does to the values the state machine reads back:
  // counts, takes the period from the command under external control, clamps.
  static void tick() {
    RT_base = RT_base + 1u;
    const uint32_t status = Status_register;
    // Both bits are needed: during a sweep or a burst pause ExtCtrl is clear, and the period
    // written by the state machine has to survive the tick.
    if ((status & SRbit_Running) != 0u && (status & SRbit_ExtCtrl) != 0u)
      PWM_period = ECtrl_T_req - Iin_limitation;
    // Cuts the sweep's last step from 1004 to 1000, and lifts a command period of 307 to 320.
    PWM_period = std::clamp(int32_t{PWM_period}, BRIDGE_PERIOD_MIN, BRIDGE_PERIOD_MAX);
    PWM_deadtime = std::clamp(int32_t{PWM_deadtime}, BRIDGE_DT_BASE, DEADTIME_MAX);
  }

  // A main-loop pass as main makes it (without the fault and serial services).
  static void pass() {
    Status_observer();
    RealTimeUnit();
  }

  // Passes with one tick each until the status has `bits`; the ticks it took,
  // or -1 after `limit`.
  static int ticks_until(uint32_t bits, int limit) {
    // The status is read after the pass and before the tick, so bits set by the very first pass
    // give 0, and on success the period is still what that pass wrote.
    for (int ticks = 0; ticks < limit; ++ticks) {
      pass();
      if ((Status_register & bits) == bits) return ticks;
      tick();
    }
    return -1;
  }
};

TEST_F(StateMachine, FromResetStartDelayThenReadyThenRunInTheNextPass) {
  // Drops the time base and dead times that SetUp prepared; only the tables are filled again, so
  // the first pass starts from true reset values.
  tovane::host::reset();
  Table_setting();
  ECtrl_T_req = 700;
  Status_observer();
  EXPECT_EQ(Status_register, 0u);
  EXPECT_EQ(PWM_period, BRIDGE_PERIOD_MIN);
  EXPECT_EQ(PWM_deadtime, 0) << "the first pass copies the request of no previous pass";
  EXPECT_EQ(DeadTime_req, 20);

  RT_s05 = 20;
  Status_observer();
  EXPECT_EQ(Status_register, 0u) << "RT_s05 20 does not end the start delay";

  RT_base = 500;
  RT_s05 = 21;
  Status_observer();
  EXPECT_EQ(Status_register, SRbit_AftSt) << "Ready: no run request in the pass that ends the delay";
  EXPECT_EQ(PWM_period, BRIDGE_PERIOD_MIN);

  Status_observer();
  EXPECT_EQ(Status_register, kRunning) << "standby turned into a run request in the same pass";
  EXPECT_EQ(PWM_period, BRIDGE_PERIOD_MIN + 6) << "the first run pass already makes a sweep step";
  EXPECT_EQ(PWM_deadtime, 20);
}

TEST_F(StateMachine, Transitions) {
  struct Row {
    const char* name;
    uint32_t before;
    uint32_t fault;
    int32_t fout;
    int32_t period;
    int32_t t_req;
    uint32_t after;
    int32_t period_after;
    // True where the converter enters external control by a hand-over, including the one that ends
    // a burst pause; leaving burst hold keeps ExtCtrl set and arms nothing.
    bool arms_aft_bridge;
  };
  // Each row is one pass without a tick. The pairs around a limit pin it down: 24500 stays in
  // external control and 24501 enters burst, 23000 keeps burst hold and 22999 ends it. A command
  // period of 326 gives a pause at 444, one of 300 gives a hold at 320. A pause then acts as a
  // sweep: 444 is past 326 and hands over, but short of 500 it steps to 450.
  const Row rows[] = {
      {"start delay with a fault", 0, FRbit_Uinput, 10000, 320, 700, 0, 320, false},
      {"external control to fault stop", kExternal | SRbit_SyncEn | SRbit_TonEn, FRbit_OverCurr, 10000, 700,
       700, SRbit_AftSt, 320, false},
      {"burst hold to fault stop", kBurstHold, FRbit_CapMode, 24600, 320, 300, SRbit_AftSt, 320, false},
      {"fault stop stays", SRbit_AftSt, FRbit_OpenLoop, 10000, 320, 700, SRbit_AftSt, 320, false},
      {"ready to sweep", SRbit_AftSt, 0, 10000, 320, 700, kRunning, 326, false},
      {"ready to external control at 320", SRbit_AftSt, 0, 28000, 320, 300, kExternal, 320, true},
      {"sweep step", kRunning, 0, 10000, 500, 700, kRunning, 506, false},
      {"sweep hands over", kRunning, 0, 10000, 704, 700, kExternal, 704, true},
      {"sweep ignores a burst command", kRunning | SRbit_BurstMode, 0, 24600, 320, 325, kRunning, 326, false},
      {"external control stays", kExternal, 0, 24500, 700, 700, kExternal, 706, false},
      {"external control to burst pause", kExternal, 0, 24501, 326, 326, kBurstPause, 444, false},
      {"external control to burst hold", kExternal, 0, 24501, 320, 300, kBurstHold, 320, false},
      {"burst hold to external control", kBurstHold, 0, 22999, 320, 300, kExternal, 320, false},
      {"burst hold to burst pause", kBurstHold, 0, 23000, 326, 326, kBurstPause, 444, false},
      {"burst hold stays", kBurstHold, 0, 23000, 320, 300, kBurstHold, 320, false},
      {"burst pause to external control", kBurstPause, 0, 24600, 444, 326, kExternal, 444, true},
      {"burst pause to sweep", kBurstPause, 0, 24600, 444, 500, kRunning, 450, false},
  };
  for (const auto& r : rows) {
    tovane::host::reset();
    // The framework calls SetUp once per test, so after each reset the tables, time base and dead
    // times have to be restored by hand, or a row would run on zeros.
    SetUp();
    Status_register = r.before;
    Fault_register = r.fault;
    Fout_real = r.fout;
    PWM_period = r.period;
    ECtrl_T_req = r.t_req;
    Status_observer();
    EXPECT_EQ(Status_register, r.after) << r.name;
    EXPECT_EQ(PWM_period, r.period_after) << r.name;
    // Reset leaves this deadline at 0, so 0 afterwards means the pass did not write it.
    EXPECT_EQ(RTbase_AftBridge, r.arms_aft_bridge ? RT_base + DELAY_BASE_SYNC : 0u) << r.name;
  }
}

TEST_F(StateMachine, StoppedBranchPutsEverythingAtRest) {
  // Every value checked below starts away from its rest value, so a branch that skipped one of
  // them would show.
  Status_register = kExternal | SRbit_SyncEn | SRbit_TonEn | SRbit_BurstMode;
  Fault_register = FRbit_OverCurr;
  PWM_period = 700;
  DeadTime_req = 33;
  PWM_deadtime = 25;
  Iin_fuse_low = 1;
  SR_MaxOnTime = 300;
  SR_offDelay = 80;
  Status_observer();
  EXPECT_EQ(Status_register, SRbit_AftSt);
  EXPECT_EQ(PWM_period, BRIDGE_PERIOD_MIN);
  EXPECT_EQ(PWM_deadtime, 33) << "the request of the previous pass";
  EXPECT_EQ(Iin_fuse_low, 0);
  EXPECT_EQ(RTbase_fuseLow, RT_base + 15u);
  EXPECT_EQ(SR_MaxOnTime, 0);
  EXPECT_EQ(SR_offDelay, SYNC_OFF_DELAY);
}

TEST_F(StateMachine, SweepWalksTheDeadTimeDownBeforeThePeriodMoves) {
  Status_register = kRunning;
  ECtrl_T_req = 900;
  PWM_period = 500;
  PWM_deadtime = 27;  // request 20, plus 7
  struct Step {
    int32_t deadtime, period;
  };
  // The dead time falls by 6 from 27 to 21, then by the remaining 1 to 20. Only the step after
  // that moves the period, from 500 to 506.
  const Step steps[] = {{21, 500}, {20, 500}, {20, 506}, {20, 512}};
  for (const auto& s : steps) {
    // Opens the next ramp window; without it the pass would change neither dead time nor period.
    RT_base = RT_base + 16u;
    Status_observer();
    EXPECT_EQ(PWM_deadtime, s.deadtime);
    EXPECT_EQ(PWM_period, s.period);
  }
  // A higher request is taken at once, together with a period step.
  Iin_filtmp = 3000 * 16;
  Uin_filtmp = 3850 * 16;
  Status_observer();  // computes the request 28 for the next pass
  RT_base = RT_base + 16u;
  Status_observer();
  EXPECT_EQ(PWM_deadtime, 28);
  EXPECT_EQ(PWM_period, 518);
}

TEST_F(StateMachine, OneSweepStepPer16Ticks) {
  Status_register = kRunning;
  ECtrl_T_req = 900;
  RTbase_PWMramp = 0;
  int steps = 0;
  int32_t last = PWM_period;
  for (int t = 0; t < 16 * 20; ++t) {
    pass();
    if (PWM_period != last) {
      ++steps;
      last = PWM_period;
    }
    tick();
  }
  // The first step comes at tick 0 and the last at tick 304, ending at 440, far enough below the
  // command of 900 that no hand-over interferes.
  EXPECT_EQ(steps, 20);
  EXPECT_EQ(PWM_period, BRIDGE_PERIOD_MIN + 20 * 6);
}

TEST_F(StateMachine, HandOverConditions) {
  struct Case {
    int32_t period, t_req, deadtime;
    bool hands_over;
  };
  const Case cases[] = {
      {700, 700, 20, false},  // equal period: no hand-over
      {701, 700, 21, false},  // dead time not at its request
      {701, 700, 20, true},   {320, 0, 20, true}, {320, -556, 20, true},  // signed: shorter than any period
      {999, 1454, 25, false}, {1000, 1454, 25, true},  // the longest period the tick lets through
      {1004, 1454, 20, true},                        // written by the sweep, not yet clamped
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    SetUp();
    Status_register = kRunning;
    // Keeps the ramp shut for this pass, so the hand-over decision is made on exactly the period
    // and dead time of the case.
    RTbase_PWMramp = RT_base + 100u;
    PWM_period = c.period;
    ECtrl_T_req = c.t_req;
    PWM_deadtime = c.deadtime;
    Status_observer();
    EXPECT_EQ((Status_register & SRbit_ExtCtrl) != 0u, c.hands_over) << c.period << " vs " << c.t_req;
  }
}

TEST_F(StateMachine, RepeatedHandOverDoesNotRearmTheRectifierLockOut) {
  Status_register = kExternal;
  ECtrl_T_req = 700;
  PWM_period = 701;
  // A period of 701 against 700 meets the hand-over condition again. Re-arming here would push the
  // deadline out on each such pass and keep the rectifiers locked out.
  RTbase_AftBridge = RT_base + 5u;
  Status_observer();
  EXPECT_EQ(Status_register, kExternal);
  EXPECT_EQ(RTbase_AftBridge, RT_base + 5u);
}

// The tick clamps the period at 1000, below FR_RAMP_STOP (1142): the sweep
// hands over there, also with the dead time off its request.
TEST_F(StateMachine, SweepUnderACommandOf80kHzOrLessHandsOverAtThePeriodLimit) {
  // Even for the shortest of these commands, 1000, the clamped period can only equal the command
  // and never exceed it, so the comparison alone would leave the sweep running for good.
  for (int32_t t_req : {1000, 1100, 1454, 8000000}) {
    tovane::host::reset();
    SetUp();
    Status_register = SRbit_AftSt;
    ECtrl_T_req = t_req;
    Fout_real = 8000000 / t_req;
    const int ticks = ticks_until(SRbit_ExtCtrl, 4000);
    // Rejects both the -1 of a timeout and a hand-over in the very first pass.
    ASSERT_GT(ticks, 0) << "sweep stalled under a command period of " << t_req;
    EXPECT_EQ(PWM_period, BRIDGE_PERIOD_MAX);
    EXPECT_EQ(Status_register, kExternal);
    EXPECT_EQ(RTbase_AftBridge, RT_base + DELAY_BASE_SYNC);
    // 114 steps from 320 (the last one to 1004, clamped), 16 ticks apart.
    EXPECT_GE(ticks, 113 * 16);
    EXPECT_LE(ticks, 114 * 16);
  }
}

TEST_F(StateMachine, SweepUnderACommandAbove80kHzHandsOverPastTheCommandPeriod) {
  Status_register = SRbit_AftSt;
  ECtrl_T_req = 700;
  Fout_real = 11428;
  ASSERT_GT(ticks_until(SRbit_ExtCtrl, 4000), 0);
  // 63 steps from 320 give 698, still short of 700; the 64th gives 704. No tick has run since, so
  // the command has not replaced it yet.
  EXPECT_EQ(PWM_period, 704);
}

TEST_F(StateMachine, DeadTimeWalkGoesOnUnderExternalControlAtThePeriodLimit) {
  // Handed over at 1000 under a command of 55 kHz; then the request falls.
  Status_register = kExternal;
  ECtrl_T_req = 1454;
  Fout_real = 5500;
  RTbase_AftBridge = RT_base + 1000u;  // rectifiers still locked out
  PWM_period = 1000;
  PWM_deadtime = 40;
  DeadTime_req = 20;
  // Four ramp windows are just enough: 40, 34, 28, 22, 20.
  for (int t = 0; t < 16 * 4; ++t) {
    pass();
    tick();
  }
  EXPECT_EQ(PWM_deadtime, 20);
  EXPECT_EQ(PWM_period, 1000);
  EXPECT_EQ(Status_register, kExternal);
}

TEST_F(StateMachine, BurstAlternatesPassByPassUnderACommandAbove24500) {
  Status_register = kExternal;
  Fout_real = 24600;
  ECtrl_T_req = 325;
  PWM_period = 325;
  uint32_t previous_arm = 0;
  // An even pass enters the pause and writes the burst period, which the tick leaves alone. The
  // odd pass finds that period longer than 325 and hands over, and the following tick restores 325
  // for the next round.
  for (int pass_no = 0; pass_no < 8; ++pass_no) {
    pass();
    if (pass_no % 2 == 0) {
      EXPECT_EQ(Status_register, kBurstPause) << pass_no;
      EXPECT_EQ(PWM_period, BRIDGE_PERIOD_BURST);
    } else {
      EXPECT_EQ(Status_register, kExternal) << pass_no;
      // RT_base has moved on by two ticks since the last return, so a fresh deadline must differ
      // from the old one.
      EXPECT_NE(RTbase_AftBridge, previous_arm) << "each return re-arms the rectifier lock-out";
      previous_arm = RTbase_AftBridge;
    }
    tick();
  }
}

TEST_F(StateMachine, BurstHoldBelow320UntilTheCommandFallsBelow23000) {
  Status_register = kExternal;
  Fout_real = 26000;
  // Below the shortest period of 320, so the tick keeps the period at 320 and burst mode holds
  // instead of pausing.
  ECtrl_T_req = 307;
  PWM_period = 320;
  for (int t = 0; t < 50; ++t) {
    pass();
    EXPECT_EQ(Status_register, kBurstHold) << t;
    tick();
  }
  Fout_real = 23000;  // the command period held below 320 to isolate the hysteresis
  pass();
  EXPECT_EQ(Status_register, kBurstHold) << "23000 keeps burst mode";
  Fout_real = 22999;
  pass();
  EXPECT_EQ(Status_register, kExternal);
}

TEST_F(StateMachine, LowFuseLevelOnly16TicksIntoARunAndBackAtTheFirstStop) {
  Status_register = SRbit_AftSt;
  Fault_register = FRbit_Uinput;
  pass();  // stopped: arms the fuse deadline
  Fault_register = 0;
  int ticks = 0;
  // The stopped pass set the deadline 15 ticks ahead. At 15 ticks it is reached but not yet
  // passed, so the level changes at 16.
  for (; ticks < 40 && Iin_fuse_low == 0; ++ticks) {
    tick();
    pass();
  }
  EXPECT_EQ(ticks, 16);
  EXPECT_EQ(Iin_fuse_low, 1);
  Fault_register = FRbit_OpenLoop;
  pass();
  EXPECT_EQ(Iin_fuse_low, 0);
}

TEST_F(StateMachine, RestartAfterAFaultSweepsAgainFrom320) {
  Status_register = kExternal;
  PWM_period = 700;
  Fault_register = FRbit_OpenLoop;
  pass();
  EXPECT_EQ(Status_register, SRbit_AftSt);
  Fault_register = 0;
  tick();
  ECtrl_T_req = 700;
  // The stopped pass already put the period back to 320, so this step lands on 326. Only one tick
  // has gone by, too few for the low fuse level.
  pass();
  EXPECT_EQ(Status_register, kRunning);
  EXPECT_EQ(PWM_period, BRIDGE_PERIOD_MIN + 6);
  EXPECT_EQ(Iin_fuse_low, 0);
}

}  // namespace
