// First-harmonic formulas against properties that hold exactly for the
// LLC tank, whatever the parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "fha.h"

namespace tovane::sim {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// At the series resonance Lr and Cr cancel: the whole bridge fundamental
// reaches the transformer, so the gain is 1 at every load, and the input
// sees Lm || Rac, an inductive phase of atan(Rac / (w Lm)).
TEST(Fha, AtSeriesResonanceGainIsOneAndPhaseIsThatOfLmParallelRac) {
  const PlantParams p;
  const double fr = series_resonance_hz(p);
  const double w = 2.0 * std::numbers::pi * fr;
  for (const double r : {0.2, 0.77, 1.54, 10.0}) {
    SCOPED_TRACE(r);
    EXPECT_NEAR(fha_gain(p, fr, r), 1.0, 1e-12);
    const double rac = 8.0 * p.turns_ratio * p.turns_ratio * r / (std::numbers::pi * std::numbers::pi);
    EXPECT_NEAR(fha_input_phase(p, fr, r), std::atan(rac / (w * p.magnetizing_inductance_h)), 1e-12);
  }
}

// Without load the tank is a lossless reactive divider: far above resonance Cr vanishes and the gain tends to Lm / (Lr + Lm); at
// the parallel resonance (Lr + Lm with Cr) it is unbounded.
TEST(Fha, NoLoadDividerLimits) {
  const PlantParams p;
  const double lr = p.resonant_inductance_h, lm = p.magnetizing_inductance_h;
  EXPECT_NEAR(fha_gain(p, 50e6, kInf), lm / (lr + lm), 1e-4);
  const double fp = 1.0 / (2.0 * std::numbers::pi * std::sqrt((lr + lm) * p.resonant_capacitance_f));
  EXPECT_GT(fha_gain(p, fp * (1.0 + 1e-9), kInf), 1e6);
}

// The inductive/capacitive boundary moves up with load and stays below the
// series resonance; below it the phase is negative (capacitive).
TEST(Fha, CapacitiveBelowABoundaryThatRisesWithLoad) {
  const PlantParams p;
  auto boundary = [&](double r) {
    double lo = 20e3, hi = series_resonance_hz(p);
    for (int i = 0; i < 60; ++i) {
      const double mid = 0.5 * (lo + hi);
      (fha_input_phase(p, mid, r) < 0.0 ? lo : hi) = mid;
    }
    return lo;
  };
  const double light = boundary(0.77 / 0.1), full = boundary(0.77), heavy = boundary(0.77 / 1.5);
  EXPECT_LT(light, full);
  EXPECT_LT(full, heavy);
  EXPECT_LT(heavy, series_resonance_hz(p));
  EXPECT_LT(fha_input_phase(p, 0.9 * heavy, 0.77 / 1.5), 0.0);
  EXPECT_GT(fha_input_phase(p, 1.1 * heavy, 0.77 / 1.5), 0.0);
}

// The operating point with the output held by its capacitor balances power:
// what the bridge fundamental delivers is lost in the tank and rectifier or
// delivered to the output, and with the output above what the tank can
// reach the rectifier stops.
TEST(Fha, OperatingPointBalancesPowerAndCutsOffAboveReach) {
  const PlantParams p;
  for (const bool sr : {false, true}) {
    const FhaOperatingPoint op = fha_operating_point(p, 124e3, 390.0, 47.0, sr);
    ASSERT_TRUE(op.rectifier_conducting);
    EXPECT_NEAR(op.input_power_w, op.loss_power_w + op.rectified_current_a * 47.0, 1e-9 * op.input_power_w);
  }
  const FhaOperatingPoint off = fha_operating_point(p, 200e3, 390.0, 80.0, true);
  EXPECT_FALSE(off.rectifier_conducting);
  EXPECT_EQ(off.rectified_current_a, 0.0);
  EXPECT_GT(std::abs(off.tank_current), 0.0);  // the magnetizing current still flows
}

}  // namespace
// The averaged plant keeps a period's tank and moves only its bus voltage:
// that must be the tank worked out afresh, to the bit, operating point and all.
TEST(Fha, TankMovedToAnotherBusIsTheTankWorkedOutThere) {
  const PlantParams p;
  for (const double f : {80e3, 120e3, 250e3}) {
    SCOPED_TRACE(f);
    const FhaTank moved = fha_tank_at_bus(fha_tank(p, f, 390.0), 301.7);
    const FhaTank fresh = fha_tank(p, f, 301.7);
    EXPECT_EQ(moved.v1, fresh.v1);
    EXPECT_EQ(moved.vth, fresh.vth);
    EXPECT_EQ(moved.zth, fresh.zth);
    const FhaOperatingPoint a = fha_operating_point(p, moved, 47.5, kRectifiersGated);
    const FhaOperatingPoint b = fha_operating_point(p, fresh, 47.5, kRectifiersGated);
    EXPECT_EQ(a.tank_current, b.tank_current);
    EXPECT_EQ(a.rectified_current_a, b.rectified_current_a);
    EXPECT_EQ(a.input_power_w, b.input_power_w);
  }
}

}  // namespace tovane::sim

namespace tovane::sim {
namespace {

// The averaged plant asks only the primary current's phase of its diode
// solution: the full operating point's, conducting or not (then a quarter
// period ahead of the magnetizing current), for any gating, with its cosine
// and sine (a zero current, at a zero bus, included).
TEST(Fha, PrimaryPhaseIsTheOperatingPointsOwn) {
  const PlantParams p;
  const RectifierGating half{0.4, 0.7};
  struct Case {
    double f_hz, bus_v, output_v;
  };
  const Case cases[] = {{124e3, 390.0, 47.0}, {80e3, 300.0, 52.0}, {250e3, 420.0, 20.0},
                        {200e3, 390.0, 80.0}, {124e3, 0.0, 47.0},  {124e3, 390.0, -5.0}};
  int cut_off = 0;
  for (const Case& c : cases) {
    for (const RectifierGating g : {kRectifiersOnDiodes, kRectifiersGated, half}) {
      SCOPED_TRACE(testing::Message() << c.f_hz << " Hz, " << c.bus_v << " V, " << c.output_v << " V, gated "
                                      << g.charge);
      const FhaTank tank = fha_tank(p, c.f_hz, c.bus_v);
      const FhaOperatingPoint op = fha_operating_point(p, tank, c.output_v, g);
      const double expected =
          op.rectifier_conducting ? std::arg(op.primary_current) : std::arg(op.tank_current) + 0.5 * std::numbers::pi;
      const FhaPhase phase = fha_primary_phase(p, tank, c.output_v, g);
      // Taken from the current's phasor: the same to the roundings of the angle.
      EXPECT_NEAR(phase.radians, expected, 1e-15);
      EXPECT_NEAR(phase.cos, std::cos(expected), 1e-15);
      EXPECT_NEAR(phase.sin, std::sin(expected), 1e-15);
      if (!op.rectifier_conducting) ++cut_off;
    }
  }
  EXPECT_GE(cut_off, 3) << "the cases must include a rectifier that does not conduct";
}

// A phasor's phase, cosine and sine against std::arg, std::cos and std::sin:
// in every quadrant, on the axes with either zero, just off the negative real
// axis, and too small or too large to divide by its magnitude.
TEST(Fha, PhaseOfAPhasorIsItsArgumentWithItsCosineAndSine) {
  using C = std::complex<double>;
  std::vector<C> phasors = {C(5.0, 0.0),  C(-5.0, 0.0),  C(-5.0, -0.0),  C(5.0, -0.0),       C(0.0, 5.0),
                            C(-0.0, 5.0), C(0.0, -5.0),  C(-0.0, -5.0),  C(-5.0, 1e-300),    C(-5.0, -1e-300),
                            C(0.0, 0.0),  C(-0.0, -0.0), C(1e-160, 0.0), C(-1e-160, 3e-161), C(1e-300, -1e300)};
  for (int k = 0; k < 100000; ++k) {
    const double angle = std::numbers::pi * (k / 50000.0 - 1.0);
    phasors.push_back(std::polar(std::pow(10.0, (k % 11) - 5.0), angle + 1e-6));
  }
  double worst = 0.0;
  for (const C z : phasors) {
    SCOPED_TRACE(testing::Message() << z);
    const FhaPhase phase = fha_phase_of(z);
    const double a = std::arg(z);
    worst = std::max({worst, std::abs(phase.radians - a), std::abs(phase.cos - std::cos(a)),
                      std::abs(phase.sin - std::sin(a))});
    ASSERT_LT(worst, 1e-15);
  }
}

}  // namespace
}  // namespace tovane::sim
