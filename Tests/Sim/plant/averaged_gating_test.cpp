// The averaged plant's rectifier losses follow the share of the rectified
// current that the gate spans cover: each rectifier's channel counts only
// within its own conducting half-period.
#include <gtest/gtest.h>

#include "averaged_plant.h"

namespace tovane::sim {
namespace {

constexpr double kPeriod = 1.0 / 124e3;  // near the series resonance: current in phase with the node
constexpr double kDead = 300e-9;

// Loss power over the last millisecond of 20 ms at full load (the output settles in a few ms).
double settled_loss_w(const RectifierGates& gates) {
  AveragedPlant plant;
  plant.precharge(48.0);
  const int periods = static_cast<int>(20e-3 / kPeriod), last = static_cast<int>(1e-3 / kPeriod);
  double loss_before = 0.0, t_before = 0.0;
  for (int k = 0; k < periods; ++k) {
    if (k == periods - last) {
      loss_before = plant.energy().loss_j;
      t_before = plant.time_s();
    }
    plant.advance_period(kPeriod, kDead, true, gates);
  }
  return (plant.energy().loss_j - loss_before) / (plant.time_s() - t_before);
}

RectifierGates spans(double sr1_from, double sr1_to, double sr2_from, double sr2_to) {
  RectifierGates g;
  g.add(true, sr1_from * kPeriod, sr1_to * kPeriod);
  g.add(false, sr2_from * kPeriod, sr2_to * kPeriod);
  return g;
}

TEST(AveragedGating, RectifierLossFollowsTheGatedShareOfTheCurrent) {
  const double diodes = settled_loss_w(RectifierGates{});
  const double gated = settled_loss_w(spans(0.0, 1.0, 0.0, 1.0));
  ASSERT_GT(diodes - gated, 20.0) << "the body diodes' threshold on 62 A";
  // Share of the diode-to-channel saving each pattern gets.
  const auto saving = [&](const RectifierGates& g) { return (diodes - settled_loss_w(g)) / (diodes - gated); };
  EXPECT_NEAR(saving(spans(0.0, 0.5, 0.5, 1.0)), 1.0, 0.01) << "each in its own half";
  EXPECT_NEAR(saving(spans(0.5, 1.0, 0.0, 0.5)), 0.0, 0.01) << "each in the other's half: reverse, not counted";
  EXPECT_NEAR(saving(spans(0.0, 0.5, 0.5, 0.5)), 0.5, 0.02) << "SR1 only";
  // The firmware's pattern: on after the dead time, off before the half ends.
  // The half-wave is small at its ends, so the share exceeds the gated time.
  const double firmware = saving(spans(0.044, 0.42, 0.544, 0.92));
  EXPECT_GT(firmware, 0.85);
  EXPECT_LT(firmware, 0.97);
  // A span split at a pin edge of another signal counts as the whole span.
  RectifierGates split = spans(0.0, 0.3, 0.5, 1.0);
  split.add(true, 0.3 * kPeriod, 0.5 * kPeriod);
  EXPECT_NEAR(saving(split), 1.0, 0.01);
}

}  // namespace
}  // namespace tovane::sim
