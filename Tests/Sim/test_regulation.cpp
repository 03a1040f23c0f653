// The firmware on the exact plant at rated load: what the input-current sense
// reads against the charge the plant moved, and the output through a full-load
// step and a start under full load. Not in the sanitizer build
// (sanitized_build.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "Tovane_config.h"
#include "Tovane_main.h"
#include "sanitized_build.h"
#include "scenario.h"
#include "simulation.h"

namespace {

using namespace tovane::sim;

constexpr double kHalfLoadOhm = 1.54, kFullLoadOhm = 0.77;

Scenario steady(double load_ohm, double duration) {
  Scenario s = builtin_scenario("default");
  s.duration_s = duration;
  s.stage.load_resistance_ohm = load_ohm;
  s.events.clear();
  return s;
}

// The mean of the firmware's Iin_real (1 mA units) over a steady stretch,
// against the source charge the plant moved in it: the sense chain must
// carry the mean, whatever the bridge's pulses on the bus.
TEST(Regulation, InputCurrentSenseReadsTheMeanSourceCurrent) {
  if (test::kSanitizedBuild) GTEST_SKIP() << "sanitizer build (sanitized_build.h)";
  struct Case {
    const char* load;
    double ohm;
  };
  for (const Case& c : {Case{"10 %", 7.7}, Case{"50 %", kHalfLoadOhm}, Case{"100 %", kFullLoadOhm}}) {
    SCOPED_TRACE(c.load);
    constexpr double kFrom = 1.25, kTo = 1.35;
    ClosedLoop* loop = nullptr;
    double t0 = 0.0, t1 = 0.0, q0 = 0.0, q1 = 0.0, sum_ma = 0.0;
    long samples = 0;
    RunOptions o;
    o.plant = PlantKind::Exact;
    o.setup = [&](ClosedLoop& l) { loop = &l; };
    o.on_tick = [&] {  // in a tick's observer the plant stands at the tick
      const double t = loop->time_s();
      if (t < kFrom) return;
      if (samples == 0) {
        t0 = t;
        q0 = loop->exact_plant()->charge().source_c;
      }
      t1 = t;
      q1 = loop->exact_plant()->charge().source_c;
      sum_ma += Iin_real;
      ++samples;
    };
    const RunResult r = run_scenario(steady(c.ohm, kTo), o);
    ASSERT_EQ(r.changes.back().fault, 0u);
    ASSERT_NE(r.changes.back().status & SRbit_ExtCtrl, 0u);
    ASSERT_GT(samples, 2000);
    const double sensed = sum_ma / static_cast<double>(samples) / 1000.0;
    const double truth = (q1 - q0) / (t1 - t0);
    std::printf("input-current sense at %s load: Iin_real mean %.4f A, source charge over time %.4f A (%+.3f %%)\n",
                c.load, sensed, truth, 100.0 * (sensed / truth - 1.0));
    EXPECT_NEAR(sensed, truth, 0.005 * truth);
  }
}

// The output (its switching-period mean) from a reference instant on: the
// deepest point and the last instant outside +-2 % of 48 V.
struct Excursion {
  double low = 1e9, high = -1e9, last_outside = 0.0;
};

// A half- to full-load step, and a start under full load (from the
// hand-over): no fault, and the output back within +-2 % within 20 ms.
TEST(Regulation, FullLoadStepAndStartUnderFullLoadRegulate) {
  if (test::kSanitizedBuild) GTEST_SKIP() << "sanitizer build (sanitized_build.h)";
  struct Case {
    const char* what;
    double start_ohm, step_at;  // step_at 0: no step, measured from the hand-over
  };
  for (const Case& c :
       {Case{"half to full load", kHalfLoadOhm, 1.3}, Case{"start under full load", kFullLoadOhm, 0.0}}) {
    SCOPED_TRACE(c.what);
    Scenario s = steady(c.start_ohm, 1.4);
    if (c.step_at > 0.0) {
      ScenarioEvent e;
      e.at_s = c.step_at;
      e.kind = ScenarioEvent::LoadResistance;
      e.value = kFullLoadOhm;
      s.events = {e};
    }
    std::vector<std::pair<double, double>> output;
    ClosedLoop* loop = nullptr;
    RunOptions o;
    o.plant = PlantKind::Exact;
    o.setup = [&](ClosedLoop& l) { loop = &l; };
    o.on_tick = [&] { output.emplace_back(loop->time_s(), loop->output_voltage_period_mean()); };
    const RunResult r = run_scenario(s, o);
    double from = c.step_at;
    for (const auto& change : r.changes) {
      EXPECT_EQ(change.fault & ~FRbit_Uinput, 0u) << "at " << change.t_s << " s";  // Uinput: the start-up wait
      if (from == 0.0 && (change.status & SRbit_ExtCtrl)) from = change.t_s;
    }
    ASSERT_GT(from, 1.0) << "no hand-over";
    Excursion e;
    for (const auto& [t, v] : output) {
      if (t < from) continue;
      e.low = std::min(e.low, v);
      e.high = std::max(e.high, v);
      if (std::fabs(v - 48.0) > 0.02 * 48.0) e.last_outside = t;
    }
    std::printf("%s: from %.4f s, output %.2f to %.2f V, last outside +-2 %% at %+.1f ms\n", c.what, from, e.low,
                e.high, e.last_outside > 0.0 ? 1e3 * (e.last_outside - from) : 0.0);
    EXPECT_LT(e.last_outside, from + 0.020);
    EXPECT_EQ(r.changes.back().fault, 0u);
    EXPECT_NE(r.changes.back().status & SRbit_Running, 0u);
  }
}

}  // namespace
