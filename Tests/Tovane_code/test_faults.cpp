// Fault supervision: open-loop and input-voltage watches, after-fault wait and
// automatic clearing of the two bits Fault_observer owns.
#include "firmware_test.h"

namespace {

// Drives Fault_observer directly and writes its inputs into the globals, since Status_observer,
// which computes the filtered voltage, does not run here. Deadlines compare strictly: a wait
// stored as N still holds at N and has expired at N + 1, hence the odd counts such as 151 and 901.
class Faults : public FirmwareTest {
 protected:
  // Starts from values that raise no fault: 3800 lies inside the narrow voltage window and 10000
  // is above the open-loop limits. The nonzero time bases let a test write "RT_base - 1" as an
  // expired deadline without wrapping below zero.
  void SetUp() override {
    FirmwareTest::SetUp();
    RT_base = 1000;
    RT_s05 = 100;
    Uin_filtered = 3800;
    Fout_real = 10000;
  }

  // Overwrites the whole status register, so bits a test set earlier are lost. Off leaves only
  // SRbit_AftSt, meaning the run bits go together with external control.
  static void set_external_control(bool on) {
    Status_register = on ? (SRbit_AftSt | SRbit_RunReq | SRbit_Running | SRbit_ExtCtrl) : SRbit_AftSt;
  }

  // Passes of Fault_observer with one control tick between them, from a pass
  // that found every condition good; the ticks until `bit` is set, or -1.
  static int ticks_until_fault(uint32_t bit, int limit) {
    // The limit is inclusive and the first pass comes before any tick, so 0 means the fault was
    // set at once. A result of -1 only says that limit + 1 passes stayed clean, so the limit must
    // exceed the delay under test.
    for (int ticks = 0; ticks <= limit; ++ticks) {
      Fault_observer();
      if ((Fault_register & bit) != 0u) return ticks;
      RT_base = RT_base + 1u;
      RealTimeUnit();
    }
    return -1;
  }
};

TEST_F(Faults, OpenLoopAfter901TicksAt5500AndNeverAt5501) {
  struct Case {
    bool external;
    int32_t fout;
    int ticks;
  };
  const Case cases[] = {
      {true, 5500, 901}, {true, 0, 901}, {true, -9, 901}, {true, 5501, -1},
      {false, 5500, -1}, {false, 0, -1},  // never without external control
  };
  for (const auto& c : cases) {
    // The fixture's SetUp runs once per test, not per case, so each case resets the firmware state
    // and applies the starting values again.
    tovane::host::reset();
    SetUp();
    set_external_control(c.external);
    // This pass arms the deadline at 1000 + 900 = 1900. The low command no longer moves it, so the
    // fault comes at RT_base 1901, 901 ticks later.
    Fault_observer();  // last pass with a good command (10000)
    Fout_real = c.fout;
    EXPECT_EQ(ticks_until_fault(FRbit_OpenLoop, 3000), c.ticks) << c.external << ", " << c.fout;
  }
}

TEST_F(Faults, InputVoltageWindowEdges) {
  struct Case {
    int32_t voltage;
    bool external;
    int ticks;
  };
  const Case cases[] = {
      {3401, true, -1}, {4199, true, -1},  {3401, false, -1}, {4199, false, -1},  // inside: re-armed
      {3400, true, 151}, {4200, true, 151}, {3400, false, 151}, {4200, false, 151},  // edges: delayed only
      {3399, true, 0},   {4201, true, 0},                                            // outside: at once ...
      {3399, false, 151}, {4201, false, 151},  {0, false, 151},                      // ... under external control
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    SetUp();
    set_external_control(c.external);
    Fout_real = 10000;
    // Arms the delayed deadline at 1000 + 150 = 1150, which the edges 3400 and 4200 neither renew
    // nor bypass; the fault follows at 1151.
    Fault_observer();  // last pass inside the window
    Uin_filtered = c.voltage;
    EXPECT_EQ(ticks_until_fault(FRbit_Uinput, 400), c.ticks) << c.voltage << ", " << c.external;
  }
}

TEST_F(Faults, BeforeTheFirstTickNoDeadlineHasExpired) {
  // Drops the values SetUp stored, so time base and deadline are both 0. As 0 is not past 0, the
  // first pass is quiet; at RT_base 1 the deadline has passed.
  tovane::host::reset();
  Fault_observer();
  EXPECT_EQ(Fault_register, 0u);
  RT_base = 1;
  Fault_observer();
  EXPECT_EQ(Fault_register, FRbit_Uinput) << "no voltage yet: faulted from the first tick";
}

TEST_F(Faults, InputVoltageFaultClearsOnlyInsideTheNarrowWindow) {
  struct Case {
    int32_t voltage;
    bool cleared;
    uint32_t wait;
  };
  const Case cases[] = {
      {3450, false, 30}, {3451, true, 10}, {4149, true, 10}, {4150, false, 30},
      {3400, false, 30}, {4200, false, 30},
      {3399, false, 10}, {4201, false, 10},  // still outside: the short wait starts again
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    SetUp();
    set_external_control(false);
    Fault_register = FRbit_Uinput;
    RTs05_AFW = RT_s05 - 1u;  // expired
    // Keeps the delayed watch from raising the bit again in the same pass. At 3400 or 4200 nothing
    // renews this deadline, and one left at 0 would already have expired.
    RTbase_UinError = RT_base + 150u;
    Uin_filtered = c.voltage;
    Fault_observer();
    EXPECT_EQ(Fault_register, c.cleared ? 0u : FRbit_Uinput) << c.voltage;
    EXPECT_EQ(RTs05_AFW, RT_s05 + c.wait) << c.voltage;
  }
}

// Voltage and control state both allow clearing, so the wait alone holds the bits. Once it
// expires, one pass clears both.
TEST_F(Faults, NothingClearsBeforeTheWaitHasExpired) {
  set_external_control(false);
  Fault_register = FRbit_Uinput | FRbit_OpenLoop;
  RTs05_AFW = RT_s05;
  Fault_observer();
  EXPECT_EQ(Fault_register, FRbit_Uinput | FRbit_OpenLoop);
  EXPECT_EQ(RTs05_AFW, RT_s05);
  RT_s05 = RT_s05 + 1u;
  Fault_observer();
  EXPECT_EQ(Fault_register, 0u);
}

// Clearing needs more than 5600 while setting needs 5500 or less, so a command between the two
// neither raises the fault nor clears it under external control.
TEST_F(Faults, OpenLoopClearsAbove5600OrWithoutExternalControl) {
  struct Case {
    bool external;
    int32_t fout;
    bool cleared;
  };
  const Case cases[] = {{true, 5600, false}, {true, 5601, true}, {false, 0, true}, {false, 5600, true}};
  for (const auto& c : cases) {
    tovane::host::reset();
    SetUp();
    set_external_control(c.external);
    Fault_register = FRbit_OpenLoop;
    RTs05_AFW = RT_s05 - 1u;
    RTbase_OpenLoop = RT_base + 900u;
    Fout_real = c.fout;
    Fault_observer();
    EXPECT_EQ(Fault_register, c.cleared ? 0u : FRbit_OpenLoop) << c.external << ", " << c.fout;
  }
}

TEST_F(Faults, LowCommandUnderExternalControlHoldsTheLongWaitBelow5500Only) {
  for (int32_t fout : {5499, 5500}) {
    tovane::host::reset();
    SetUp();
    set_external_control(true);
    // A bit this observer does not clear keeps a fault present, so the wait is handled whichever
    // path the pass takes.
    Fault_register = FRbit_CapMode;
    RTs05_AFW = RT_s05 - 1u;
    Fout_real = fout;
    Fault_observer();
    // At 5500 the pass goes on to the clearing step, which re-arms the short wait.
    EXPECT_EQ(RTs05_AFW, RT_s05 + (fout < 5500 ? 30u : 10u)) << fout;
  }
}

TEST_F(Faults, InputVoltageRestartComesElevenS05TicksAfterTheLastBadPass) {
  set_external_control(false);
  Fault_register = FRbit_Uinput;
  Uin_filtered = 3000;
  Fault_observer();
  EXPECT_EQ(RTs05_AFW, 110u);
  // The voltage is good from here on, so only the wait armed at 100 + 10 = 110 delays the
  // clearing: 110 still holds, 111 clears.
  Uin_filtered = 3800;
  for (uint32_t s05 = 101; s05 <= 110; ++s05) {
    RT_s05 = s05;
    Fault_observer();
    ASSERT_EQ(Fault_register, FRbit_Uinput) << "RT_s05 " << s05;
  }
  RT_s05 = 111;
  Fault_observer();
  EXPECT_EQ(Fault_register, 0u);
}

TEST_F(Faults, OpenLoopFaultArmsTheLongWaitAndClearsAfterTheStop) {
  set_external_control(true);
  Fout_real = 4000;
  // Already expired, which replaces the 901 ticks of low command.
  RTbase_OpenLoop = RT_base - 1u;
  Fault_observer();
  EXPECT_EQ(Fault_register, FRbit_OpenLoop);
  EXPECT_EQ(RTs05_AFW, RT_s05 + 30u);

  set_external_control(false);  // the state machine has stopped the converter
  // Reaches 130, exactly the stored wait, which still holds; the next tick, 131, lets the bit
  // clear.
  RT_s05 = RT_s05 + 30u;
  Fault_observer();
  EXPECT_EQ(Fault_register, FRbit_OpenLoop);
  RT_s05 = RT_s05 + 1u;
  Fault_observer();
  EXPECT_EQ(Fault_register, 0u);
}

TEST_F(Faults, OverCurrentAndCapacitiveModeAreNeverClearedHere) {
  // The combined case shows that clearing works bit by bit: the voltage fault goes while
  // over-current stays.
  for (uint32_t fault : {FRbit_OverCurr, FRbit_CapMode, FRbit_OverCurr | FRbit_Uinput}) {
    tovane::host::reset();
    SetUp();
    set_external_control(false);
    Fault_register = fault;
    uint32_t rearmed = 0;
    for (int s05 = 0; s05 < 100; ++s05) {
      const uint32_t wait = RTs05_AFW;
      Fault_observer();
      // A re-armed wait always differs from the old one, because RT_s05 has moved on since it was
      // stored.
      if (RTs05_AFW != wait) ++rearmed;
      RT_s05 = RT_s05 + 1u;
    }
    EXPECT_EQ(Fault_register, fault & ~FRbit_Uinput) << fault;
    // A 10-tick wait expires on the 11th tick, so re-arming falls at 100, 111, 122 and so on up to
    // 199, ten times in these 100 passes; the check leaves one to spare.
    EXPECT_GE(rearmed, 9u) << "the wait keeps being re-armed each time it expires";
  }
}

TEST_F(Faults, WithoutAFaultTheWaitIsLeftAlone) {
  set_external_control(true);
  Fout_real = 4000;  // would hold the long wait if there were a fault
  // With the deadline ahead, the low command cannot raise a fault in this pass, which would arm
  // the wait and hide what is tested.
  RTbase_OpenLoop = RT_base + 900u;
  RTbase_UinError = RT_base + 150u;
  // Long expired against RT_s05 = 100, so a pass that handled the wait without checking for a
  // fault would change it.
  RTs05_AFW = 5;
  Fault_observer();
  EXPECT_EQ(Fault_register, 0u);
  EXPECT_EQ(RTs05_AFW, 5u);
}

TEST_F(Faults, SetsAndClearsOnlyItsOwnBits) {
  set_external_control(true);
  Fault_register = FRbit_OverCurr;
  Fout_real = 4000;
  Uin_filtered = 5000;
  // Both watches fire in this one pass: open loop through its expired deadline, and 5000 at once
  // because external control is on.
  RTbase_OpenLoop = RT_base - 1u;
  Fault_observer();
  EXPECT_EQ(Fault_register, FRbit_OverCurr | FRbit_OpenLoop | FRbit_Uinput);
  EXPECT_EQ(Status_register, SRbit_AftSt | SRbit_RunReq | SRbit_Running | SRbit_ExtCtrl);
}

}  // namespace
