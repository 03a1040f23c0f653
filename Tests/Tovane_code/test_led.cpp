// Status LED patterns, the last step of Status_observer: one step per two s05
// ticks, the pattern chosen in every pass.
#include <string>

#include "firmware_test.h"

namespace {

class Led : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    Table_setting();
    RTs05_AftSt = 100000;  // the start delay does not end by itself here
    ECtrl_T_req = 700;
  }

  static bool lit() { return (PORT1->OUT.raw() & 0x08u) != 0u; }

  // `steps` passes two s05 ticks apart (one LED step each): the LED after each.
  static std::string steps(int count) {
    std::string seen;
    for (int i = 0; i < count; ++i) {
      RT_s05 = RT_s05 + 2u;
      Status_observer();
      seen += lit() ? '#' : '.';
    }
    return seen;
  }

  static void make_running() { Status_register = SRbit_AftSt | SRbit_RunReq | SRbit_Running; }
};

TEST_F(Led, FaultFlashesOneStepInSix) {
  Fault_register = FRbit_Uinput;
  EXPECT_EQ(steps(18), "#.....#.....#.....");
  EXPECT_EQ(LEDblink_cmp1, 1);
  EXPECT_EQ(LEDblink_cmp2, 5);
}

TEST_F(Led, RunningIsAlwaysOnAndStoppedWithoutFaultAlwaysOff) {
  make_running();
  EXPECT_EQ(steps(25), std::string(25, '#'));
  EXPECT_EQ(PORT1->OUT.raw(), 0x08u) << "only P1.3";

  tovane::host::reset();
  SetUp();
  PORT1->OUT.set_raw(0x08u);  // lit from before: the off pattern switches it off
  EXPECT_EQ(steps(25), std::string(25, '.'));
}

TEST_F(Led, OneStepNeedsTwoS05TicksSinceTheLast) {
  make_running();
  RT_s05 = 1;
  Status_observer();
  EXPECT_TRUE(lit());
  EXPECT_EQ(LEDblink_cnt, 1);
  RT_s05 = 2;
  Status_observer();
  EXPECT_EQ(LEDblink_cnt, 1) << "an advance of one makes no step";
  RT_s05 = 3;
  Status_observer();
  EXPECT_EQ(LEDblink_cnt, 2);
}

TEST_F(Led, CountCarriesOverAChangeOfPattern) {
  make_running();
  steps(7);
  ASSERT_EQ(LEDblink_cnt, 7);
  Fault_register = FRbit_OpenLoop;
  // Reset only, then on, then dark.
  EXPECT_EQ(steps(3), "##.");

  // Entering the running pattern with the count at 10: one step only resets it.
  tovane::host::reset();
  SetUp();
  LEDblink_cnt = 10;
  make_running();
  EXPECT_EQ(steps(2), ".#");
}

TEST_F(Led, FirstStepAtTheFirstS05TickAfterReset) {
  Fault_register = FRbit_Uinput;
  Status_observer();
  EXPECT_FALSE(lit());
  EXPECT_EQ(LEDblink_cnt, 0);
  RT_s05 = 1;
  Status_observer();
  EXPECT_TRUE(lit()) << "the fault pattern shows as soon as the time base runs";
}

}  // namespace
