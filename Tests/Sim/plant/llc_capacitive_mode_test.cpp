// Sign of the tank current just after the high-side turn-on, where the
// capacitive-mode sensor samples it: negative (inductive: it has just
// carried the node up) above the inductive/capacitive boundary, positive
// (capacitive: it already flows into the tank) below it.
#include <gtest/gtest.h>

#include "averaged_plant.h"
#include "llc_plant.h"
#include "plant_drive.h"

namespace tovane::sim {
namespace {

using test::RectifierDrive;

constexpr double kDead = 300e-9;
constexpr double kSenseAfterHighOn = 150e-9;  // the ADC trigger: 12 timer ticks after the edge

struct SignCase {
  double f_hz;
  double load_fraction;
  bool capacitive;
};

class CapacitiveModeSign : public testing::TestWithParam<SignCase> {};

TEST_P(CapacitiveModeSign, SensedTankCurrentHasTheSignOfTheOperatingRegion) {
  const SignCase c = GetParam();
  PlantParams p;
  p.load_resistance_ohm = 0.77 / c.load_fraction;
  p.output_capacitance_f = 300e-6;  // quick settling; the sign does not depend on it

  AveragedPlant averaged(p);
  for (int i = 0; i < static_cast<int>(10e-3 * c.f_hz); ++i) averaged.advance_period(1.0 / c.f_hz, kDead, true, false);
  const double averaged_sense = averaged.tank_current_after_high_on(kSenseAfterHighOn);

  LlcPlant plant(p);
  plant.set_sense_delay(kSenseAfterHighOn);
  plant.precharge(averaged.output_capacitor_voltage());
  test::drive_periods(plant, static_cast<int>(2e-3 * c.f_hz), c.f_hz, kDead, RectifierDrive::Diodes);
  for (int i = 0; i < 20; ++i) {
    const std::uint64_t before = plant.sense_count();
    test::drive_period(plant, c.f_hz, kDead, RectifierDrive::Diodes);
    ASSERT_EQ(plant.sense_count(), before + 1);
    // More than a few amperes either way: the sensor's threshold must not
    // sit on a marginal signal.
    if (c.capacitive) EXPECT_GT(plant.sensed_tank_current(), 2.0) << "period " << i;
    else EXPECT_LT(plant.sensed_tank_current(), -2.0) << "period " << i;
  }
  if (c.capacitive) EXPECT_GT(averaged_sense, 0.0);
  else EXPECT_LT(averaged_sense, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    AcrossTheBoundary, CapacitiveModeSign,
    testing::Values(SignCase{60e3, 1.5, true}, SignCase{80e3, 1.5, true}, SignCase{100e3, 1.0, false},
                    SignCase{124e3, 1.0, false}, SignCase{150e3, 0.5, false}));

}  // namespace
}  // namespace tovane::sim
