// What the averaged plant keeps from period to period (the load's constants,
// the settling factors of the last period length) follows every load change,
// and its energy counters, when off, leave the state and the charges alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "averaged_plant.h"

namespace tovane::sim {
namespace {

constexpr double kPeriod = 1.0 / 124e3;
constexpr double kDead = 300e-9;
constexpr double kOpen = std::numeric_limits<double>::infinity();

// The output capacitor over one idle period at load r, from v0: it discharges
// into the load through the ESR (worked out here from the circuit).
double idle_period_end(const PlantParams& p, double r, double v0) {
  if (std::isinf(r)) return v0;
  const double g = 1.0 / r;
  const double tau = p.output_capacitance_f / (g / (1.0 + p.output_esr_ohm * g));
  return v0 * std::exp(-kPeriod / tau);
}

TEST(AveragedConstants, EachLoadChangeTakesEffectInTheNextPeriod) {
  struct Case {
    double before, after;
  } cases[] = {{0.77, 3.0}, {3.0, 0.77}, {0.77, kOpen}, {kOpen, 1.5}, {10.0, 10.0}};
  for (const Case& c : cases) {
    PlantParams p;
    p.load_resistance_ohm = c.before;
    AveragedPlant plant(p);
    plant.precharge(48.0);
    for (int k = 0; k < 50; ++k) plant.advance_period(kPeriod, kDead, false, false);
    const double v0 = plant.output_capacitor_voltage();
    EXPECT_NEAR(v0, 48.0 * std::pow(idle_period_end(p, c.before, 1.0), 50), 1e-9) << c.before;
    plant.set_load_resistance(c.after);
    plant.advance_period(kPeriod, kDead, false, false);
    EXPECT_NEAR(plant.output_capacitor_voltage(), idle_period_end(p, c.after, v0), 1e-12 * v0)
        << c.before << " -> " << c.after;
    const double esr_share = std::isinf(c.after) ? 1.0 : 1.0 / (1.0 + p.output_esr_ohm / c.after);
    EXPECT_DOUBLE_EQ(plant.output_voltage(), esr_share * plant.output_capacitor_voltage()) << c.after;
  }
}

TEST(AveragedConstants, EnergyCountersOffLeaveStateAndChargesAlone) {
  AveragedPlant counted, uncounted;
  uncounted.set_energy_accounting(false);
  RectifierGates gates;
  gates.add(true, 0.05 * kPeriod, 0.45 * kPeriod);
  gates.add(false, 0.55 * kPeriod, 0.95 * kPeriod);
  for (AveragedPlant* plant : {&counted, &uncounted}) {
    plant->precharge(40.0);
    for (int k = 0; k < 2000; ++k) {
      if (k == 1000) plant->set_load_resistance(2.0);
      plant->advance_period(kPeriod * (k % 3 == 0 ? 1.0 : 1.01), kDead, k % 7 != 0, k % 2 == 0 ? gates : RectifierGates{});
    }
  }
  EXPECT_EQ(counted.output_capacitor_voltage(), uncounted.output_capacitor_voltage());
  EXPECT_EQ(counted.bus_voltage(), uncounted.bus_voltage());
  EXPECT_EQ(counted.bridge_current(), uncounted.bridge_current());
  EXPECT_EQ(counted.charge().source_c, uncounted.charge().source_c);
  EXPECT_EQ(counted.charge().bridge_c, uncounted.charge().bridge_c);
  EXPECT_EQ(counted.charge().load_c, uncounted.charge().load_c);
  EXPECT_GT(counted.energy().loss_j, 0.0);
  EXPECT_EQ(uncounted.energy().loss_j, 0.0);
  EXPECT_EQ(uncounted.energy().input_j, 0.0);
}

}  // namespace
}  // namespace tovane::sim
