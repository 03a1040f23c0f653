// The time base: rebasing of both counters and their deadlines, and the
// deadline convention across a rebasing.
#include "firmware_test.h"

namespace {

class RealTimeBase : public FirmwareTest {};

volatile uint32_t* const kBaseDeadlines[] = {&RTbase_I2Cwrite, &RTbase_PWMramp,  &RTbase_SyncRamp,
                                             &RTbase_AftBridge, &RTbase_OpenLoop, &RTbase_UinError,
                                             &RTbase_fuseLow};
volatile uint32_t* const kS05Deadlines[] = {&RTs05_LEDblink, &RTs05_AftSt, &RTs05_AFW};

TEST_F(RealTimeBase, RebasesRtBaseOnlyAbove1500) {
  struct Case {
    uint32_t base, deadline;
    uint32_t base_after, deadline_after, s05_after;
  };
  const Case cases[] = {
      {1500, 1502, 1500, 1502, 0},  // at the limit: nothing happens
      {1501, 1501, 1, 1, 1},        // still not expired after (1 < 1 is false)
      {1501, 1502, 1, 2, 1},
      {1501, 1500, 1, 0, 1},        // expired before and after
      {1501, 0, 1, 0, 1},
      {3200, 3300, 1700, 1800, 1},  // after a slow pass: one step per call
  };
  for (const auto& c : cases) {
    for (auto* d : kBaseDeadlines) {
      tovane::host::reset();
      RT_base = c.base;
      *d = c.deadline;
      RealTimeUnit();
      EXPECT_EQ(RT_base, c.base_after) << "base " << c.base;
      EXPECT_EQ(*d, c.deadline_after) << "base " << c.base << " deadline " << c.deadline;
      EXPECT_EQ(RT_s05, c.s05_after);
    }
  }
}

TEST_F(RealTimeBase, SlowPassCatchesUpOneStepPerCall) {
  RT_base = 3200;
  RealTimeUnit();
  EXPECT_EQ(RT_base, 1700u);
  EXPECT_EQ(RT_s05, 1u);
  RealTimeUnit();
  EXPECT_EQ(RT_base, 200u);
  EXPECT_EQ(RT_s05, 2u);
  RealTimeUnit();
  EXPECT_EQ(RT_base, 200u);
  EXPECT_EQ(RT_s05, 2u);
}

TEST_F(RealTimeBase, RebasesRtS05Above36000WithItsDeadlines) {
  for (auto* d : kS05Deadlines) {
    tovane::host::reset();
    RT_s05 = 36000;
    *d = 36005;
    RealTimeUnit();
    EXPECT_EQ(RT_s05, 36000u);
    EXPECT_EQ(RT_30min, 0u);
    EXPECT_EQ(*d, 36005u);

    RT_s05 = 36001;
    RealTimeUnit();
    EXPECT_EQ(RT_s05, 1u);
    EXPECT_EQ(RT_30min, 1u);
    EXPECT_EQ(*d, 5u);
  }
  tovane::host::reset();
  RT_s05 = 36001;
  RealTimeUnit();
  EXPECT_EQ(RTs05_AftSt, 0u) << "the start delay stays expired after the rebasing";
}

TEST_F(RealTimeBase, BothCountersRebaseInOneCall) {
  RT_base = 1501;
  RT_s05 = 36000;
  RealTimeUnit();
  EXPECT_EQ(RT_base, 1u);
  EXPECT_EQ(RT_s05, 1u);
  EXPECT_EQ(RT_30min, 1u);
}

// Counts control ticks (as the tick does) and runs the time base after each,
// as the main loop does, until a deadline armed with delay 15 expires.
uint32_t ticks_until_expired(uint32_t armed_at) {
  RT_base = armed_at;
  RTbase_PWMramp = RT_base + 15u;
  for (uint32_t ticks = 1; ticks < 100; ++ticks) {
    RT_base = RT_base + 1u;
    RealTimeUnit();
    if (RTbase_PWMramp < RT_base) return ticks;
  }
  return 0;
}

TEST_F(RealTimeBase, DeadlineExpiresAfterDelayPlusOneTicksAcrossARebasing) {
  EXPECT_EQ(ticks_until_expired(100), 16u);
  tovane::host::reset();
  EXPECT_EQ(ticks_until_expired(1495), 16u) << "rebased at 1501 in the middle";
}

TEST_F(RealTimeBase, S05AdvancesOncePer1500TicksAndI2CwriteStaysZero) {
  for (uint32_t tick = 1; tick <= 1500u * 30u + 1u; ++tick) {
    RT_base = RT_base + 1u;
    RealTimeUnit();
    if (tick == 1500u) {
      EXPECT_EQ(RT_s05, 0u);
    }
    if (tick == 1501u) {
      EXPECT_EQ(RT_s05, 1u);
    }
    EXPECT_EQ(RTbase_I2Cwrite, 0u);
  }
  EXPECT_EQ(RT_s05, 30u);
}

}  // namespace
