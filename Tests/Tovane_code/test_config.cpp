// The single-precision constants must be the numbers the FPU computes at run
// time: a compiler that folded them with excess precision or a fused
// multiply-add would shift the frequency command and the rectifier thresholds.
#include <gtest/gtest.h>

#include <cstring>

#include "Tovane_config.h"

namespace {

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

TEST(Config, FloatConstantsEqualTheirFormulasEvaluatedAtRunTime) {
  volatile float high = F_OUT_RANGE_HIGH, low = F_OUT_RANGE_LOW;
  volatile float c_high = F_CORRESP_HIGH, c_low = F_CORRESP_LOW;
  const float gain = (high - low) / (c_high - c_low);
  const float product = c_low * gain;
  const float offset = low - product;
  EXPECT_EQ(bits(gain), bits(F_OUT_GAIN));
  EXPECT_EQ(bits(offset), bits(F_OUT_OFFSET));
  EXPECT_EQ(bits(F_OUT_GAIN), 0xC12944FFu);
  EXPECT_EQ(bits(F_OUT_OFFSET), 0x46E20F08u);

  volatile float on0 = F_SYNC_ON_AREA0, on1 = F_SYNC_ON_AREA1, u0 = U_IN_SYNC_AREA0, u1 = U_IN_SYNC_AREA1;
  const float on_ratio = (on1 - on0) / (u1 - u0);
  const float on_product = on_ratio * u0;
  EXPECT_EQ(bits(on_ratio), bits(FU_SYNC_ON_RATIO));
  EXPECT_EQ(static_cast<int32_t>(on0 - on_product), FU_SYNC_ON_SHIFT);
}

TEST(Config, RawFuseLevelsTripOneCountBeforeTheScaledOnes) {
  // The conversion interrupt compares raw samples with the _DIG levels, the
  // tick the scaled current with the unit levels: the raw level must lie just
  // below the first raw sample whose scaled value exceeds the unit level.
  for (auto [level, dig] : {std::pair{I_IN_FUSE_LOW, I_IN_FUSE_LOW_DIG}, std::pair{I_IN_FUSE_HIGH, I_IN_FUSE_HIGH_DIG}}) {
    int32_t first_tick_trip = 0;
    while ((first_tick_trip * I_IN_RANGE >> 12) <= level) ++first_tick_trip;
    EXPECT_EQ(first_tick_trip, dig + 2) << level;
  }
}

}  // namespace
