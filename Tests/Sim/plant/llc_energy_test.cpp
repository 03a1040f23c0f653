// Energy accounting of the switching-resolved plant: what the source
// delivers is what the load receives plus what every resistance and diode
// dissipates plus the change of stored energy. The three counters are
// integrated independently (exact integrals over each step), so a wrong
// sign, a wrong coefficient or a state jump at a mode change breaks the
// balance.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "llc_plant.h"
#include "plant_drive.h"

namespace tovane::sim {
namespace {

using test::RectifierDrive;

constexpr double kDead = 300e-9;

// Residual of the balance relative to the input energy.
double balance_error(const LlcPlant& plant, double stored_at_start) {
  const EnergyCounters& e = plant.energy();
  const double residual = e.input_j - e.output_j - e.loss_j - (plant.stored_energy() - stored_at_start);
  return residual / std::max(std::fabs(e.input_j), 1e-12);
}

struct BalanceCase {
  double f_hz;
  double load_ohm;
  RectifierDrive sr;
};

class EnergyBalance : public testing::TestWithParam<BalanceCase> {};

// Steady window of the default stage: balance to rounding, and an
// efficiency in the range the chosen resistances and drops give (97..99.5 %
// near full load; switching and core losses are not modelled).
TEST_P(EnergyBalance, InputEqualsOutputPlusLossesOverASteadyWindow) {
  const BalanceCase c = GetParam();
  PlantParams p;
  p.load_resistance_ohm = c.load_ohm;
  p.output_capacitance_f = 300e-6;  // settles in ~1.5 ms; the balance does not depend on it
  LlcPlant plant(p);
  plant.precharge(44.0);
  test::drive_periods(plant, static_cast<int>(1.5e-3 * c.f_hz), c.f_hz, kDead, c.sr);
  plant.reset_counters();
  const double stored = plant.stored_energy();
  test::drive_periods(plant, 200, c.f_hz, kDead, c.sr);

  EXPECT_LT(std::fabs(balance_error(plant, stored)), 1e-6);
  const EnergyCounters& e = plant.energy();
  EXPECT_GT(e.loss_j, 0.0);
  EXPECT_GT(e.output_j / e.input_j, 0.95);
  EXPECT_LT(e.output_j / e.input_j, 0.995);
  // Projections at mode boundaries must stay a negligible part of the losses.
  EXPECT_LT(std::fabs(e.projection_j), 1e-3 * e.loss_j);
  // The load energy agrees with the load charge and the mean output voltage.
  const double mean_current = plant.charge().load_c / (200 / c.f_hz);
  EXPECT_NEAR(e.output_j / (200 / c.f_hz), mean_current * mean_current * c.load_ohm, 1e-3 * e.output_j * c.f_hz / 200);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, EnergyBalance,
    testing::Values(BalanceCase{124e3, 0.77, RectifierDrive::Diodes}, BalanceCase{124e3, 0.77, RectifierDrive::Synced},
                    BalanceCase{100e3, 0.77, RectifierDrive::Held}, BalanceCase{150e3, 1.54, RectifierDrive::Synced}));

// Any gate sequence, including shoot-through and SRs switched at random,
// keeps the state finite and the balance closed; every both-on interval is
// counted and refused.
TEST(EnergyBalance, HoldsForRandomGateSequences) {
  PlantParams p;
  p.output_capacitance_f = 300e-6;
  LlcPlant plant(p);
  plant.precharge(40.0);
  const double stored = plant.stored_energy();
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> duration(5e-9, 5e-6);
  std::bernoulli_distribution bit(0.5);
  std::uint64_t both_on = 0;
  for (int i = 0; i < 2000; ++i) {
    const GateState g{bit(rng), bit(rng), bit(rng), bit(rng)};
    if (g.high && g.low) ++both_on;
    plant.advance(duration(rng), g);
    ASSERT_TRUE(std::isfinite(plant.tank_current()) && std::isfinite(plant.output_voltage()) &&
                std::isfinite(plant.magnetizing_current()) && std::isfinite(plant.bus_voltage()))
        << "at interval " << i;
  }
  EXPECT_EQ(plant.shoot_through_count(), both_on);
  EXPECT_LT(std::fabs(balance_error(plant, stored)), 1e-6);
  EXPECT_LT(std::fabs(plant.energy().projection_j), 1e-3 * plant.energy().loss_j);
}

// A mode change found by an event may project the state onto an algebraic
// mode (a rectifier that stops conducting with the other one off). With
// energy accounting on, the energy that removes is booked as loss, so the
// balance closes to rounding where the projections are many; with it off,
// the state still moves exactly as with it on.
TEST(EnergyBalance, ProjectionsAtEventsAreBookedAndAccountingLeavesTheStateAlone) {
  PlantParams p;
  p.load_resistance_ohm = 20.0;  // light load: the rectifier diodes stop conducting within each half
  p.output_capacitance_f = 300e-6;
  LlcPlant counted(p), uncounted(p);
  uncounted.set_energy_accounting(false);
  for (LlcPlant* plant : {&counted, &uncounted}) {
    plant->precharge(48.0);
    test::drive_periods(*plant, 100, 90e3, kDead, RectifierDrive::Diodes);
  }
  counted.reset_counters();
  const double stored = counted.stored_energy();
  for (LlcPlant* plant : {&counted, &uncounted}) test::drive_periods(*plant, 200, 90e3, kDead, RectifierDrive::Diodes);

  const PlantState a = counted.state(), b = uncounted.state();
  EXPECT_EQ(a.tank_current_a, b.tank_current_a);
  EXPECT_EQ(a.resonant_capacitor_voltage_v, b.resonant_capacitor_voltage_v);
  EXPECT_EQ(a.magnetizing_current_a, b.magnetizing_current_a);
  EXPECT_EQ(a.output_capacitor_voltage_v, b.output_capacitor_voltage_v);
  EXPECT_EQ(a.bus_voltage_v, b.bus_voltage_v);
  const EnergyCounters& e = counted.energy();
  // The projections here add up to about 1.3e-8 J; the residual of the
  // balance is some 200 times smaller.
  EXPECT_GT(e.projection_j, 0.0);
  EXPECT_LT(std::fabs(balance_error(counted, stored) * e.input_j), 0.05 * e.projection_j);
}

}  // namespace
}  // namespace tovane::sim
