// The plant's fast paths (cached whole-segment steps, mode changes aimed at
// instead of halved to, the mode choice's remembered answers) against plain
// ladder stepping: one simulated second of switching, a load step, light
// drive on the body diodes, a stop with the stage at rest and a restart,
// driven on the timer's clock grid as the closed loop drives it (so segment
// lengths repeat and the cache is used). Both must end in the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "llc_plant.h"

namespace tovane::sim {
namespace {

constexpr double kClock = 12.5e-9;

// One switching period of `period` timer clocks with `dead` clocks of dead
// time; each rectifier on with its half, off 16 clocks before it ends
// (gated), or on its body diode throughout.
void drive_period(LlcPlant& plant, int period, int dead, bool gated = true) {
  const int on = period / 2 - dead;
  const int lead = 16;
  plant.advance(dead * kClock, {});
  plant.advance((on - lead) * kClock, {true, false, gated, false});
  plant.advance(lead * kClock, {true, false, false, false});
  plant.advance(dead * kClock, {});
  plant.advance((period - period / 2 - dead - lead) * kClock, {false, true, false, gated});
  plant.advance(lead * kClock, {false, true, false, false});
}

// The stage stopped: pins low, the plant caught up once per timer period
// at the sampling instant, as at rest in the closed loop.
void rest(LlcPlant& plant, int periods) {
  for (int i = 0; i < periods; ++i) {
    plant.advance(200 * kClock, {});
    plant.advance(120 * kClock, {});
  }
}

// One second of the drive below, or every stretch of it `divisor` times
// shorter.
void run_drive(LlcPlant& plant, int divisor) {
  plant.precharge(40.0);
  for (int i = 0; i < 40000 / divisor; ++i) drive_period(plant, 645 + (i / 4) % 3, 24);  // 124 kHz, period dithered
  plant.set_load_resistance(1.54);
  for (int i = 0; i < 20000 / divisor; ++i) drive_period(plant, 533, 30);  // 150 kHz at half load
  // Below resonance on the body diodes: the rectifier current ends within
  // each half, so every bridge turn-off meets both rectifiers blocking and
  // one starts at once (the mode choice's remembered answer).
  for (int i = 0; i < 10000 / divisor; ++i) drive_period(plant, 800, 30, false);
  rest(plant, 50000 / divisor);                                            // 0.2 s stopped
  for (int i = 0; i < 29600 / divisor; ++i) drive_period(plant, 645, 24);
}

void run_second(LlcPlant& plant) { run_drive(plant, 1); }

TEST(FastPaths, SameStateAsPlainSteppingAfterASecond) {
  LlcPlant fast, plain;
  plain.set_fast_paths(false);
  run_second(fast);
  run_second(plain);
  ASSERT_NEAR(fast.time_s(), 1.0, 0.01);
  ASSERT_EQ(fast.time_s(), plain.time_s());

  // Relative to each quantity's size, with 1 A or 1 V as the floor for a
  // value that happens to be near zero at the end.
  auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max({std::fabs(a), std::fabs(b), 1.0}); };
  const PlantState f = fast.state(), p = plain.state();
  EXPECT_PRED2(near, f.tank_current_a, p.tank_current_a);
  EXPECT_PRED2(near, f.resonant_capacitor_voltage_v, p.resonant_capacitor_voltage_v);
  EXPECT_PRED2(near, f.magnetizing_current_a, p.magnetizing_current_a);
  EXPECT_PRED2(near, f.output_capacitor_voltage_v, p.output_capacitor_voltage_v);
  EXPECT_PRED2(near, f.bus_voltage_v, p.bus_voltage_v);
  EXPECT_PRED2(near, fast.charge().source_c, plain.charge().source_c);
  EXPECT_PRED2(near, fast.charge().load_c, plain.charge().load_c);
  EXPECT_PRED2(near, fast.energy().loss_j, plain.energy().loss_j);
  EXPECT_PRED2(near, fast.energy().output_j, plain.energy().output_j);
  EXPECT_EQ(fast.mode_changes(), plain.mode_changes());
  EXPECT_EQ(fast.sense_count(), plain.sense_count());
}

// The step arithmetic two and four numbers wide must agree to the bit, on
// the fast paths and on plain stepping (which halves steps and takes the
// charges of a halved step apart), with the energy counted.
TEST(WideSteps, SameBitsAsTwoWideSteps) {
  if (!LlcPlant::wide_steps_available()) GTEST_SKIP() << "this processor has no AVX: only the SSE2 path runs here";
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast paths" : "plain stepping");
    LlcPlant narrow, wide;
    ASSERT_FALSE(narrow.set_wide_steps(false));
    ASSERT_TRUE(wide.set_wide_steps(true));
    narrow.set_fast_paths(fast);
    wide.set_fast_paths(fast);
    // A tenth of the second: every stretch and mode of it, in a tenth of the time.
    run_drive(narrow, 10);
    run_drive(wide, 10);
    const PlantState n = narrow.state(), w = wide.state();
    const double narrow_values[] = {n.tank_current_a, n.resonant_capacitor_voltage_v, n.magnetizing_current_a,
                                    n.output_capacitor_voltage_v, n.bus_voltage_v, narrow.charge().source_c,
                                    narrow.charge().bridge_c, narrow.charge().load_c, narrow.energy().input_j,
                                    narrow.energy().loss_j, narrow.energy().output_j, narrow.time_s()};
    const double wide_values[] = {w.tank_current_a, w.resonant_capacitor_voltage_v, w.magnetizing_current_a,
                                  w.output_capacitor_voltage_v, w.bus_voltage_v, wide.charge().source_c,
                                  wide.charge().bridge_c, wide.charge().load_c, wide.energy().input_j,
                                  wide.energy().loss_j, wide.energy().output_j, wide.time_s()};
    for (std::size_t i = 0; i < std::size(narrow_values); ++i)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(narrow_values[i]), std::bit_cast<std::uint64_t>(wide_values[i]))
          << "quantity " << i << ": " << narrow_values[i] << " vs " << wide_values[i];
    EXPECT_EQ(narrow.mode_changes(), wide.mode_changes());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(narrow.sensed_tank_current()),
              std::bit_cast<std::uint64_t>(wide.sensed_tank_current()));
  }
}

// The event check's test of a condition inside a step skips solving for the
// cubic's stationary points where a bound says it stays above the
// tolerance: the answer must still be the cubic's own, here against its
// minimum solved in long double, for cubics that dip (or not) by a little
// or a lot; answers within a hair of the tolerance are not judged.
TEST(EventCheck, CubicDipsBelowTheToleranceExactlyWhenItsMinimumDoes) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(0.0, 2.0), slope(-12.0, 12.0);
  constexpr long double kTolerance = 1e-7L;
  int dips = 0, clear = 0;
  for (int n = 0; n < 200000; ++n) {
    // Ends near zero in a third of the cases, so that shallow dips occur.
    const double scale = n % 3 == 0 ? 1e-6 : 1.0;
    const double c0 = value(random) * scale, c1 = value(random) * scale;
    const double m0 = slope(random) * scale, m1 = slope(random) * scale;
    const long double a = 2.0L * c0 - 2.0L * c1 + m0 + m1, b = -3.0L * c0 + 3.0L * c1 - 2.0L * m0 - m1;
    long double lowest = INFINITY;
    const long double disc = 4.0L * b * b - 12.0L * a * m0;
    if (a != 0.0L && disc >= 0.0L) {
      for (const long double sign : {-1.0L, 1.0L}) {
        const long double s = (-2.0L * b + sign * std::sqrt(disc)) / (6.0L * a);
        if (s > 0.0L && s < 1.0L) lowest = std::min(lowest, ((a * s + b) * s + m0) * s + c0);
      }
    }
    const long double hair = 1e-9L * scale;
    if (std::fabs(lowest + kTolerance) < hair) continue;
    const bool dip = lowest < -kTolerance;
    ASSERT_EQ(LlcPlant::cubic_dips_below_tolerance(c0, m0, c1, m1), dip)
        << "case " << n << ": " << c0 << " " << m0 << " " << c1 << " " << m1 << ", lowest " << lowest;
    ++(dip ? dips : clear);
  }
  EXPECT_GT(dips, 20000);
  EXPECT_GT(clear, 20000);
}

// The aim at a flagged step stops its search once the quantum is known; the
// quantum must be the one the search run to its full precision gives, for
// one to four conditions of any shape (rising and falling ends, dips inside,
// conditions already below) and steps of 2 to 2048 quanta.
TEST(EventAim, SameQuantumAsTheFullSearch) {
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> value(-2.0, 10.0), rate(-4e7, 4e7);
  int inside = 0;
  for (int n = 0; n < 200000; ++n) {
    const std::size_t conditions = 1 + static_cast<std::size_t>(n % 4);
    const double quanta = static_cast<double>(2 + random() % 2047);
    const double h = quanta * kTimeQuantum;
    LlcPlant::Probe a{}, b{};
    for (std::size_t k = 0; k < conditions; ++k) {
      a[condition_value_row(k)] = std::max(value(random), -1e-8);
      b[condition_value_row(k)] = value(random);
      a[condition_rate_row_index(k)] = rate(random);
      b[condition_rate_row_index(k)] = rate(random);
    }
    const double quick = LlcPlant::first_crossing(a, b, conditions, h, quanta);
    const double full = LlcPlant::first_crossing(a, b, conditions, h, quanta, false);
    ASSERT_EQ(static_cast<std::int64_t>(quick * quanta), static_cast<std::int64_t>(full * quanta))
        << "case " << n << ": " << quick << " vs " << full << " of " << quanta << " quanta";
    if (full > 0.0 && full < 1.0) ++inside;
  }
  EXPECT_GT(inside, 50000);  // most cases cross inside the step
}

}  // namespace
}  // namespace tovane::sim
