// Disturbances, faults and the less common conduction modes of the
// switching-resolved plant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "averaged_plant.h"
#include "llc_plant.h"
#include "plant_drive.h"

namespace tovane::sim {
namespace {

using test::RectifierDrive;

constexpr double kDead = 300e-9;

PlantParams fast_output() {
  PlantParams p;
  p.output_capacitance_f = 300e-6;
  return p;
}

// Largest |tank current| over one period, sampled every 1/64 period.
double period_peak_current(LlcPlant& plant, double f) {
  const double t = 1.0 / f, step = t / 64.0;
  double peak = 0.0;
  for (int k = 0; k < 64; ++k) {
    const double at = k * step;
    GateState g{};
    if (at >= kDead && at < 0.5 * t) g.high = true;
    if (at >= 0.5 * t + kDead) g.low = true;
    plant.advance(step, g);
    peak = std::max(peak, std::fabs(plant.tank_current()));
  }
  return peak;
}

// A short on the output at 150 kHz: the transformer is clamped near zero,
// Lm drops out, and the bridge fundamental drives Lr-Cr alone through the
// loop resistance. After the transient (natural ringing at 120 kHz beating
// with the drive, decaying with 2 Lr / R ~ 70 us) the tank current settles
// at the series-circuit amplitude (2 V_bus / pi) / |R + j(w Lr - 1/(w Cr))|;
// the 3rd harmonic and the diode drops keep it within 10 % of that. Nothing
// becomes NaN and the energy still balances.
TEST(ShortCircuit, TankCurrentGrowsToTheSeriesCircuitLimit) {
  const double f = 150e3;
  LlcPlant plant(fast_output());
  plant.precharge(42.0);
  test::drive_periods(plant, 300, f, kDead, RectifierDrive::Diodes);
  const double nominal_peak = period_peak_current(plant, f);

  plant.set_load_resistance(0.0);  // clamped to kMinLoadResistanceOhm
  const double stored = plant.stored_energy();
  plant.reset_counters();
  test::drive_periods(plant, 150, f, kDead, RectifierDrive::Diodes);
  double final_peak = 0.0;
  for (int i = 0; i < 5; ++i) final_peak = std::max(final_peak, period_peak_current(plant, f));

  const PlantParams& p = plant.params();
  const double w = 2.0 * std::numbers::pi * f;
  const double r = p.tank_resistance_ohm + p.switch_on_resistance_ohm +
                   p.turns_ratio * p.turns_ratio * (p.rectifier_diode_resistance_ohm + p.output_esr_ohm);
  const double x = w * p.resonant_inductance_h - 1.0 / (w * p.resonant_capacitance_f);
  const double limit = 2.0 * plant.bus_voltage() / std::numbers::pi / std::hypot(r, x);

  EXPECT_GT(final_peak, 2.0 * nominal_peak);
  EXPECT_NEAR(final_peak, limit, 0.10 * limit);
  EXPECT_LT(std::fabs(plant.output_voltage()), 0.5);
  EXPECT_TRUE(std::isfinite(plant.source_current()));
  const EnergyCounters& e = plant.energy();
  EXPECT_NEAR(e.input_j, e.output_j + e.loss_j + plant.stored_energy() - stored, 1e-6 * e.input_j);
}

// Both bridge gates on is refused as dead time: the plant ends in exactly
// the state of a twin that was given dead time instead, and counts it.
TEST(ShootThrough, IsCountedAndTreatedAsDeadTime) {
  LlcPlant faulty(fast_output()), twin(fast_output());
  for (LlcPlant* plant : {&faulty, &twin}) {
    plant->precharge(46.0);
    test::drive_periods(*plant, 50, 124e3, kDead, RectifierDrive::Synced);
    plant->advance(1e-6, {true, false, true, false});
  }
  faulty.advance(0.8e-6, {true, true, false, false});
  twin.advance(0.8e-6, {false, false, false, false});
  for (LlcPlant* plant : {&faulty, &twin}) test::drive_periods(*plant, 5, 124e3, kDead, RectifierDrive::Synced);

  EXPECT_EQ(faulty.shoot_through_count(), 1u);
  EXPECT_NEAR(faulty.shoot_through_time_s(), 0.8e-6, 1e-9);
  EXPECT_EQ(twin.shoot_through_count(), 0u);
  EXPECT_DOUBLE_EQ(faulty.tank_current(), twin.tank_current());
  EXPECT_DOUBLE_EQ(faulty.output_voltage(), twin.output_voltage());
}

// Bridge idle: the tank holds no current, the output capacitor discharges
// into the load through its ESR with tau = Cout (R + ESR), the bus sits at
// the source voltage. Long idle spans are stepped in large exact steps.
TEST(Idle, OutputDecaysExponentiallyAndTankStaysAtRest) {
  const PlantParams p;
  LlcPlant plant(p);
  plant.precharge(48.0);
  plant.advance(5e-3, {});
  const double tau = p.output_capacitance_f * (p.load_resistance_ohm + p.output_esr_ohm);
  const double expected_cap = 48.0 * std::exp(-5e-3 / tau);
  EXPECT_NEAR(plant.state().output_capacitor_voltage_v, expected_cap, 1e-6 * expected_cap);
  EXPECT_EQ(plant.tank_current(), 0.0);
  EXPECT_EQ(plant.magnetizing_current(), 0.0);
  EXPECT_NEAR(plant.bus_voltage(), p.source_voltage_v, 1e-9);
  EXPECT_EQ(plant.mode().bridge, BridgeMode::Open);
}

// A short high-side pulse from rest, then both transistors off: the tank
// current returns through the low body diode, reaches zero inside the dead
// time and stays exactly zero (open bridge), with the node floating
// between the rails.
TEST(DeadTime, CurrentThatReachesZeroStaysZero) {
  LlcPlant plant(fast_output());
  plant.precharge(48.0);
  plant.advance(1e-6, {true, false, false, false});
  EXPECT_GT(plant.tank_current(), 1.0);
  bool seen_low_diode = false;
  for (int i = 0; i < 200; ++i) {
    plant.advance(0.1e-6, {});
    seen_low_diode = seen_low_diode || plant.mode().bridge == BridgeMode::LowDiode;
  }
  EXPECT_TRUE(seen_low_diode);
  EXPECT_EQ(plant.mode().bridge, BridgeMode::Open);
  EXPECT_EQ(plant.tank_current(), 0.0);
  EXPECT_GE(plant.bridge_node_voltage(), -plant.params().bridge_diode_drop_v);
  EXPECT_LE(plant.bridge_node_voltage(), plant.bus_voltage() + plant.params().bridge_diode_drop_v);
}

// Below resonance the rectifier current ends before the half-period does.
// A body diode then blocks; an SR held on lets the current reverse and
// draw energy back from the output, which lowers the output voltage.
TEST(Rectifier, HeldSynchronousRectifierCarriesReverseCurrent) {
  const double f = 80e3;
  double lowest[2] = {0.0, 0.0}, vout[2] = {0.0, 0.0};
  const RectifierDrive drives[2] = {RectifierDrive::Diodes, RectifierDrive::Held};
  for (int d = 0; d < 2; ++d) {
    PlantParams p = fast_output();
    p.load_resistance_ohm = 0.77 / 0.3;
    LlcPlant plant(p);
    plant.precharge(55.0);
    test::drive_periods(plant, 200, f, kDead, drives[d]);
    const double step = 1.0 / f / 80.0;
    const bool held = drives[d] == RectifierDrive::Held;
    for (int k = 0; k < 80; ++k) {
      const double at = k * step;
      GateState g{};
      if (at >= kDead && at < 0.5 / f) g = {true, false, held, false};
      if (at >= 0.5 / f + kDead) g = {false, true, false, held};
      plant.advance(step, g);
      lowest[d] = std::min({lowest[d], plant.rectifier_current(1), plant.rectifier_current(2)});
    }
    vout[d] = plant.output_voltage();
  }
  EXPECT_GE(lowest[0], -1e-6);  // a diode never conducts backwards
  EXPECT_LT(lowest[1], -5.0);   // a gated SR does
  EXPECT_LT(vout[1], vout[0]);
}

// With the output held above what the tank can deliver (light load, high
// frequency) the rectifier blocks for the whole period: Lr and Lm carry the
// same current, the transformer passes nothing, the output only decays.
TEST(Rectifier, BlockedRectifierLeavesTheTankToLrPlusLm) {
  PlantParams p = fast_output();
  p.load_resistance_ohm = 100.0;
  LlcPlant plant(p);
  plant.precharge(70.0);
  test::drive_periods(plant, 20, 200e3, kDead, RectifierDrive::Diodes);
  double previous = plant.output_voltage();
  for (int k = 0; k < 100; ++k) {
    GateState g{};
    const double at = std::fmod(plant.time_s(), 5e-6);
    if (at >= kDead && at < 2.5e-6) g.high = true;
    if (at >= 2.5e-6 + kDead) g.low = true;
    plant.advance(0.1e-6, g);
    ASSERT_TRUE(plant.mode().rectifier_blocking());
    EXPECT_NEAR(plant.tank_current(), plant.magnetizing_current(), 1e-9 * std::fabs(plant.tank_current()) + 1e-12);
    EXPECT_EQ(plant.rectifier_current(1), 0.0);
    EXPECT_EQ(plant.rectifier_current(2), 0.0);
    EXPECT_LT(plant.output_voltage(), previous);
    previous = plant.output_voltage();
  }
}

// A source step acts on the bus through Rs and the bus capacitor.
TEST(Source, BusFollowsASourceDipWithTheRsCbusTimeConstant) {
  const PlantParams p;
  LlcPlant plant(p);
  plant.set_source_voltage(300.0);
  const double tau = p.source_resistance_ohm * p.bus_capacitance_f;
  plant.advance(tau, {});
  EXPECT_NEAR(plant.bus_voltage(), 300.0 + 90.0 * std::exp(-1.0), 1e-6);
  EXPECT_NEAR(plant.source_current(), -(90.0 * std::exp(-1.0)) / p.source_resistance_ohm, 1e-4);
}

}  // namespace
}  // namespace tovane::sim

namespace tovane::sim {
namespace {

// Parameter sets that cannot be simulated are refused at construction,
// naming the value, instead of producing NaN later.
TEST(Inputs, UnsimulatableParametersAndStatesAreRefused) {
  using Mutation = void (*)(PlantParams&);
  const Mutation mutations[] = {
      [](PlantParams& p) { p.resonant_inductance_h = 0.0; },
      [](PlantParams& p) { p.resonant_capacitance_f = -1e-9; },
      [](PlantParams& p) { p.magnetizing_inductance_h = std::nan(""); },
      [](PlantParams& p) { p.turns_ratio = 0.0; },
      [](PlantParams& p) { p.sr_on_resistance_ohm = 0.0; },
      [](PlantParams& p) { p.source_resistance_ohm = 0.0; },
      [](PlantParams& p) { p.load_resistance_ohm = 0.0; },
  };
  for (const Mutation mutate : mutations) {
    PlantParams p;
    mutate(p);
    EXPECT_THROW(LlcPlant{p}, std::invalid_argument);
    EXPECT_THROW(AveragedPlant{p}, std::invalid_argument);
  }
  LlcPlant plant;
  EXPECT_THROW(plant.set_state({std::nan(""), 0.0, 0.0, 0.0, 390.0}), std::invalid_argument);
}

}  // namespace
}  // namespace tovane::sim
