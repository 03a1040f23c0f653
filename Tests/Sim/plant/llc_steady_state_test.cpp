// Periodic steady state of the switching-resolved plant against the
// first-harmonic prediction and against the averaged plant.
#include <gtest/gtest.h>

#include <cmath>

#include "averaged_plant.h"
#include "fha.h"
#include "llc_plant.h"
#include "plant_drive.h"

namespace tovane::sim {
namespace {

using test::RectifierDrive;

constexpr double kDead = 300e-9;

// Lossless stage (resistances ~0, no diode drops) with a small output
// capacitor so that the output settles in a few hundred periods; the
// steady state does not depend on Cout.
PlantParams lossless_fast_settling(double load_ohm) {
  PlantParams p;
  p.source_resistance_ohm = 1e-3;
  p.switch_on_resistance_ohm = 0.0;
  p.bridge_diode_drop_v = 0.0;
  p.tank_resistance_ohm = 0.0;
  p.sr_on_resistance_ohm = 1e-5;
  p.rectifier_diode_drop_v = 0.0;
  p.rectifier_diode_resistance_ohm = 1e-5;
  p.output_esr_ohm = 0.0;
  p.output_capacitance_f = 100e-6;
  p.load_resistance_ohm = load_ohm;
  return p;
}

double settle_and_measure(LlcPlant& plant, double f, RectifierDrive sr) {
  // 2 ms is 13 output time constants at half load.
  test::drive_periods(plant, static_cast<int>(2e-3 * f), f, kDead, sr);
  const double first = test::mean_output_voltage(plant, 40, f, kDead, sr);
  const double second = test::mean_output_voltage(plant, 40, f, kDead, sr);
  EXPECT_NEAR(first, second, 1e-3 * second) << "not settled";
  return second;
}

struct FhaCase {
  double f_hz;
  double load_ohm;
  double tolerance;  // relative
};

class SwitchingVersusFha : public testing::TestWithParam<FhaCase> {};

// FHA drops the harmonics of the node voltage and of the rectifier current.
// Near the series resonance (120.7 kHz) the tank current is almost a pure
// sinusoid and FHA is within 2 % (here 0.4 %). Below resonance (100 kHz)
// the rectifier current stops before each half-period ends and the
// magnetizing current alone flows: the real gain is higher than FHA says
// (here +4 %). Above resonance (150 kHz) the rectifier is cut off by the
// next edge while still carrying current, and FHA overestimates (here
// -3 to -5 %). 2 % and 6 % leave room for those known errors and no more:
// a wrong turns ratio, a lost dead time or a rectifier that conducts in the
// wrong half moves the output by far more.
TEST_P(SwitchingVersusFha, OutputVoltageMatchesFirstHarmonicGain) {
  const FhaCase c = GetParam();
  const PlantParams p = lossless_fast_settling(c.load_ohm);
  LlcPlant plant(p);
  const double measured = settle_and_measure(plant, c.f_hz, RectifierDrive::Diodes);
  const double predicted = fha_gain(p, c.f_hz, c.load_ohm) * p.source_voltage_v / (2.0 * p.turns_ratio);
  EXPECT_NEAR(measured, predicted, c.tolerance * predicted);
}

INSTANTIATE_TEST_SUITE_P(FullAndHalfLoad, SwitchingVersusFha,
                         testing::Values(FhaCase{100e3, 0.77, 0.06}, FhaCase{124e3, 0.77, 0.02},
                                         FhaCase{150e3, 0.77, 0.06}, FhaCase{100e3, 1.54, 0.06},
                                         FhaCase{124e3, 1.54, 0.02}, FhaCase{150e3, 1.54, 0.06}));

struct AveragedCase {
  double f_hz;
  double load_ohm;
};

class AveragedVersusSwitching : public testing::TestWithParam<AveragedCase> {};

// Both plants with the default (lossy) stage and diode rectification; the
// averaged plant runs 20 ms so that the default 3 mF output settles, the
// switching plant starts from the averaged result and settles its tank and
// the smaller remaining output error. They differ by the FHA error above
// (plus the diode drop treated as a square wave): 6 %.
TEST_P(AveragedVersusSwitching, SameSteadyOutputVoltageAndInputCurrent) {
  const AveragedCase c = GetParam();
  PlantParams p;
  p.load_resistance_ohm = c.load_ohm;
  AveragedPlant averaged(p);
  for (int i = 0; i < static_cast<int>(20e-3 * c.f_hz); ++i) averaged.advance_period(1.0 / c.f_hz, kDead, true, false);

  LlcPlant switching(p);
  switching.precharge(averaged.output_capacitor_voltage());
  test::drive_periods(switching, static_cast<int>(1e-3 * c.f_hz), c.f_hz, kDead, RectifierDrive::Diodes);
  const double q0 = switching.charge().source_c, t0 = switching.time_s();
  const double vout = test::mean_output_voltage(switching, 100, c.f_hz, kDead, RectifierDrive::Diodes);
  const double iin = (switching.charge().source_c - q0) / (switching.time_s() - t0);

  EXPECT_NEAR(averaged.output_voltage(), vout, 0.06 * vout);
  // Input current follows from output power and the losses of each model.
  EXPECT_NEAR(averaged.source_current(), iin, 0.12 * iin);
}

INSTANTIATE_TEST_SUITE_P(AroundResonance, AveragedVersusSwitching,
                         testing::Values(AveragedCase{100e3, 0.77}, AveragedCase{124e3, 0.77},
                                         AveragedCase{150e3, 1.54}));

}  // namespace
}  // namespace tovane::sim
