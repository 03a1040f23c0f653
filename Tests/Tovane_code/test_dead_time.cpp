// Dead-time scheduling: DeadTime_req interpolated from DT_table over the
// filtered input current and voltage, computed in every pass of Status_observer.
#include "firmware_test.h"

namespace {

class DeadTime : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    Table_setting();
  }

  // One pass (stopped: the start delay is still running) with the filters
  // holding exactly `current` and `voltage`.
  static int32_t request_for(int32_t current, int32_t voltage) {
    Iin_filtmp = current * 16;
    Uin_filtmp = voltage * 16;
    Status_observer();
    EXPECT_EQ(Iin_filtered, current);
    EXPECT_EQ(Uin_filtered, voltage);
    return DeadTime_req;
  }
};

struct Case {
  int32_t current, voltage, request;
};

TEST_F(DeadTime, WorkedValues) {
  const Case cases[] = {
      {999, 3599, 20},  {0, 0, 20},       {2000, 3650, 22}, {3000, 3800, 26},  // 6.5 truncated
      {3000, 3850, 28},                                                     // 8.5 truncated, not 29
      {3100, 3950, 32},                                                     // 12 - 1.25 + 1.5
      {3400, 3850, 27}, {3401, 4101, 38}, {26000, 8280, 38},
  };
  for (const auto& c : cases)
    EXPECT_EQ(request_for(c.current, c.voltage), c.request) << c.current << ", " << c.voltage;
}

TEST_F(DeadTime, AxisEdgesAndCellBoundaries) {
  // A plane over the nodes (row r, column c holds r + c) makes every cell
  // boundary visible: the request is 20 + truncated (row position + column position).
  for (int r = 0; r < DT_TAB_I_NUM; ++r)
    for (int c = 0; c < DT_TAB_U_NUM; ++c) DT_table[r][c] = static_cast<uint8_t>(r + c);
  const Case cases[] = {
      {1000, 3600, 20}, {1799, 3600, 20}, {1800, 3600, 21},  // row 0 offset 799; row 1 offset 0
      {1000, 3699, 20}, {1000, 3700, 21},                    // column 0 offset 99; column 1 offset 0
      {3400, 4100, 28}, {3401, 4101, 28}, {9000, 9000, 28},  // last row and column, offset 0
      {999, 3599, 20},  {-5, -5, 20},                        // below both axes: first node
      {2600, 3850, 24}, {3399, 4099, 27},
  };
  for (const auto& c : cases)
    EXPECT_EQ(request_for(c.current, c.voltage), c.request) << c.current << ", " << c.voltage;
}

TEST_F(DeadTime, OppositeCornerOfTheCellIsNotUsed) {
  const int32_t before = request_for(1400, 3650);  // row 0 offset 400, column 0 offset 50
  DT_table[1][1] = 200;
  EXPECT_EQ(request_for(1400, 3650), before);
  EXPECT_EQ(before, 22);
}

TEST_F(DeadTime, LimitedTo20And40ForAnyTableContents) {
  // Falling edges from a high corner: 10 - 9 - 9 = -8.
  DT_table[0][0] = 10;
  DT_table[1][0] = 0;
  DT_table[0][1] = 0;
  EXPECT_EQ(request_for(1720, 3690), 20);
  DT_table[0][0] = 21;
  EXPECT_EQ(request_for(0, 0), 40);
  DT_table[0][0] = 20;
  EXPECT_EQ(request_for(0, 0), 40);
  DT_table[0][0] = 19;
  EXPECT_EQ(request_for(0, 0), 39);
}

TEST_F(DeadTime, ComputedInTheRunBranchTooAfterTheSweepUsedThePreviousRequest) {
  Status_register = SRbit_AftSt | SRbit_RunReq | SRbit_Running;
  RTbase_PWMramp = 0;
  RT_base = 100;
  DeadTime_req = 30;
  PWM_deadtime = 30;
  ECtrl_T_req = 900;
  EXPECT_EQ(request_for(3000, 3850), 28);
  EXPECT_EQ(PWM_deadtime, 30) << "the sweep step took the request of the previous pass";
  EXPECT_EQ(PWM_period, BRIDGE_PERIOD_MIN + 6);
}

}  // namespace
