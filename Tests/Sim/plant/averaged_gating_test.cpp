// The averaged plant's rectifier losses follow the share of the rectified
// current that the gate spans cover: each rectifier's channel counts only
// within its own conducting half-period.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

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

// The share worked out from each span end's angle with std::sin and std::cos:
// what the angle addition must give to rounding.
RectifierGating reference_gating(const RectifierGates& gates, double omega, double phase) {
  constexpr double pi = std::numbers::pi;
  const auto lobes = [](double theta, double& charge, double& square) {
    const double turns = std::floor(theta / (2.0 * pi));
    const double r = theta - 2.0 * pi * turns;
    charge = 2.0 * turns + (r >= pi ? 2.0 : 1.0 - std::cos(r));
    square = 0.5 * pi * turns + (r >= pi ? 0.5 * pi : 0.5 * r - 0.5 * std::sin(r) * std::cos(r));
  };
  double charge = 0.0, square = 0.0;
  for (const RectifierGates::Span& s : gates) {
    const double shift = s.sr1 ? phase : phase + pi;
    double q0, s0, q1, s1;
    lobes(omega * s.from_s + shift, q0, s0);
    lobes(omega * s.to_s + shift, q1, s1);
    charge += q1 - q0;
    square += s1 - s0;
  }
  return {std::clamp(charge / 4.0, 0.0, 1.0), std::clamp(square / pi, 0.0, 1.0)};
}

// The largest difference of either share from the reference, and the
// largest relative one where the share is above 1 %.
struct GatingError {
  double absolute = 0.0, relative = 0.0;
  void check(const RectifierGates& gates, double period, const FhaPhase& phase, double reference_phase,
             GateAngles& angles) {
    const double omega = 2.0 * std::numbers::pi / period;
    const RectifierGating expected = reference_gating(gates, omega, reference_phase);
    const RectifierGating got = gating_of(angles.of(gates, omega), phase);
    for (const auto& [a, b] : {std::pair{got.charge, expected.charge}, std::pair{got.square, expected.square}}) {
      absolute = std::max(absolute, std::abs(a - b));
      if (b > 1e-2) relative = std::max(relative, std::abs(a - b) / b);
    }
  }
  // The phase of a primary current, against std::arg.
  void check(const RectifierGates& gates, double period, std::complex<double> current, GateAngles& angles) {
    check(gates, period, fha_phase_of(current), std::arg(current), angles);
  }
  // A phase as given where the rectifier does not conduct, up to 3 pi / 2.
  void check(const RectifierGates& gates, double period, double phase, GateAngles& angles) {
    check(gates, period, FhaPhase{phase, std::cos(phase), std::sin(phase)}, phase, angles);
  }
};

// The shares lie in [0, 1]; the reference itself rounds its angles, up to
// 4 pi, to about 1e-15, and a small share is the difference of larger lobes:
// an absolute bound for all, a relative one above a share of 1 %.
constexpr double kShareTolerance = 1e-14;

// Random periods, spans and phases: of a primary current, or up to 3 pi / 2
// as where the rectifier does not conduct.
TEST(AveragedGating, AngleAdditionGivesTheSharesOfEachEndsOwnSine) {
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  GateAngles angles;  // one, kept across the cases: its ends must follow every change
  GatingError error;
  RectifierGates gates;
  double period = 8e-6;
  for (int k = 0; k < 200000; ++k) {
    // A new period, new spans or both: the kept ends must be dropped on either.
    // The spans stay within their period.
    double last_end = 0.0;
    for (const RectifierGates::Span& s : gates) last_end = std::max(last_end, s.to_s);
    if (k % 3 == 0) period = std::max(last_end, 1.0 / (50e3 + 250e3 * unit(rng)));
    if (k % 3 == 2) period = 1.0 / (50e3 + 250e3 * unit(rng));
    if (k % 3 != 0) {
      gates = RectifierGates{};
      const int spans = 1 + static_cast<int>(4 * unit(rng));
      for (int i = 0; i < spans; ++i) {
        double a = unit(rng) * period, b = unit(rng) * period;
        if (a > b) std::swap(a, b);
        gates.add(unit(rng) < 0.5, a, b);
      }
    }
    if (k % 2 == 0) {
      const double phase = std::numbers::pi * (2.0 * unit(rng) - 1.0);
      error.check(gates, period, std::polar(std::pow(10.0, -3.0 + 5.0 * unit(rng)), phase), angles);
    } else {
      error.check(gates, period, std::numbers::pi * (2.5 * unit(rng) - 1.0), angles);
    }
  }
  EXPECT_LT(error.absolute, kShareTolerance);
  EXPECT_LT(error.relative, 1e-13);
}

// Span ends at multiples of a quarter period, both rectifiers and then SR1
// alone, with the current at phase 0 and +-pi (the zeros' signs), just off
// pi, on the imaginary axis, zero (either sign) and too small to divide by
// its magnitude; and ends whose angle lands on a multiple of pi within a
// rounding, on either side.
TEST(AveragedGating, AngleAdditionAtTheEdges) {
  constexpr double T = 1.0 / 124e3, pi = std::numbers::pi;
  using C = std::complex<double>;
  const C currents[] = {C(5.0, 0.0), C(-5.0, 0.0), C(-5.0, -0.0), C(-5.0, 1e-17), C(-5.0, -1e-17), C(-5.0, 1e-300),
                        C(0.0, 0.0), C(-0.0, 0.0), C(0.0, -0.0),  C(-0.0, -0.0),  C(1e-160, 0.0),  C(-1e-160, 3e-161),
                        C(0.0, 5.0), C(0.0, -5.0), C(-0.0, 5.0),  C(-0.0, -5.0)};
  std::vector<RectifierGates> patterns;
  for (int a = 0; a < 4; ++a) {
    for (int b = a + 1; b <= 4; ++b) {
      // SR1 alone after both: the kept ends must not keep SR2's.
      RectifierGates g;
      g.add(true, a * T / 4, b * T / 4);
      RectifierGates both = g;
      both.add(false, (4 - b) * T / 4, (4 - a) * T / 4);
      patterns.push_back(both);
      patterns.push_back(g);
    }
  }
  GateAngles angles;
  GatingError error;
  for (const RectifierGates& g : patterns) {
    for (const C current : currents) error.check(g, T, current, angles);
    // Every end's angle placed on a multiple of pi by the phase.
    for (const RectifierGates::Span& s : g) {
      for (const double t : {s.from_s, s.to_s}) {
        for (int k = -2; k <= 2; ++k) {
          const double phase = k * pi - 2.0 * pi / T * t;
          for (const double nudge : {-2.0, -1.0, 0.0, 1.0, 2.0}) {
            error.check(g, T, std::polar(3.0, phase + nudge * 1e-16), angles);
          }
        }
      }
    }
  }
  EXPECT_LT(error.absolute, kShareTolerance);
}

}  // namespace
}  // namespace tovane::sim
