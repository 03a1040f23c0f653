// Every built-in scenario run on the exact plant and checked against what its
// description says, and run again on the averaged plant, which must tell the
// same story: the same sequence of run and fault changes (the Running bit and
// the fault word; the rectifier and burst bits follow current thresholds that
// the plants' small differences in loss move), each within kAgreementS of the
// other, and the same steady output voltage and input current (within 1 %)
// over the scenario's steady stretches. long-run is the averaged
// plant's by design (31 minutes);
// Scenarios.TimeBaseAdvancesOncePer1500TicksAcrossTheRebasing covers what it
// shows, without the 31 minutes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Tovane_config.h"
#include "Tovane_main.h"
#include "sanitized_build.h"
#include "scenario.h"
#include "simulation.h"
#include "status_edges.h"

namespace {

using namespace tovane::sim;
using test::edges;
using test::Edges;

constexpr double kAgreementS = 0.005;
constexpr double kOutputAgreement = 0.01;  // relative
constexpr double kInputAgreement = 0.01;

struct Window {
  double from, to;
};
struct Means {
  double output_v = 0.0, input_a = 0.0;
};
struct PlantRun {
  RunResult result;
  std::vector<Means> means;
  double limitation_engaged = -1.0;  // first tick with Iin_limitation above 0 after limitation_from
};

// Means over each window (the load must not change within one).
PlantRun run_on(const Scenario& s, PlantKind plant, const std::vector<Window>& windows, double limitation_from = 1e9) {
  PlantRun run;
  struct Mark {
    double t = -1.0;
    ChargeCounters q;
    double load_ohm = 0.0;
  };
  std::vector<Mark> first(windows.size()), last(windows.size());
  ClosedLoop* loop = nullptr;
  RunOptions o;
  o.plant = plant;
  o.setup = [&](ClosedLoop& l) { loop = &l; };
  o.on_tick = [&] {  // the plant stands at the tick
    const double t = loop->time_s();
    for (std::size_t k = 0; k < windows.size(); ++k) {
      if (t < windows[k].from || t > windows[k].to) continue;
      if (first[k].t < 0.0) first[k] = {t, loop->charge(), loop->load_resistance()};
      last[k] = {t, loop->charge(), loop->load_resistance()};
    }
    if (run.limitation_engaged < 0.0 && t > limitation_from && Iin_limitation > 0) run.limitation_engaged = t;
  };
  run.result = run_scenario(s, o);
  for (std::size_t k = 0; k < windows.size(); ++k) {
    const double span = last[k].t - first[k].t;
    Means m;
    if (span > 0.0) {
      m.input_a = (last[k].q.source_c - first[k].q.source_c) / span;
      m.output_v = (last[k].q.load_c - first[k].q.load_c) / span * last[k].load_ohm;
    }
    run.means.push_back(m);
  }
  return run;
}

// The story a run tells: each change of the Running bit or the fault word.
struct KeyChange {
  double t;
  bool running;
  uint32_t fault;
};
std::vector<KeyChange> story(const std::vector<StatusChange>& changes) {
  std::vector<KeyChange> out;
  for (const auto& c : changes) {
    const bool running = (c.status & SRbit_Running) != 0;
    if (!out.empty() && out.back().running == running && out.back().fault == c.fault) continue;
    out.push_back({c.t_s, running, c.fault});
  }
  return out;
}

void expect_agreement(const PlantRun& exact, const PlantRun& averaged, double tolerance_s = kAgreementS) {
  const auto a = story(exact.result.changes), b = story(averaged.result.changes);
  ASSERT_EQ(a.size(), b.size()) << "the plants tell different stories";
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].running, b[k].running) << "change " << k << " at " << a[k].t;
    EXPECT_EQ(a[k].fault, b[k].fault) << "change " << k << " at " << a[k].t;
    EXPECT_NEAR(a[k].t, b[k].t, tolerance_s) << "change " << k;
  }
  for (std::size_t k = 0; k < exact.means.size(); ++k) {
    const Means& x = exact.means[k];
    const Means& y = averaged.means[k];
    std::printf(
        "  steady stretch %zu: output %.3f V exact, %.3f V averaged (%+.2f %%); input %.4f A exact, "
        "%.4f A averaged (%+.2f %%)\n",
        k, x.output_v, y.output_v, 100.0 * (y.output_v / x.output_v - 1.0), x.input_a, y.input_a,
        100.0 * (y.input_a / x.input_a - 1.0));
    EXPECT_NEAR(y.output_v, x.output_v, kOutputAgreement * x.output_v) << "stretch " << k;
    EXPECT_NEAR(y.input_a, x.input_a, kInputAgreement * x.input_a) << "stretch " << k;
  }
}

struct BothPlants {
  Scenario scenario;
  PlantRun exact, averaged;
};
BothPlants run_both(const char* name, const std::vector<Window>& windows, double limitation_from = 1e9) {
  BothPlants b{builtin_scenario(name), {}, {}};
  b.exact = run_on(b.scenario, PlantKind::Exact, windows, limitation_from);
  b.averaged = run_on(b.scenario, PlantKind::Averaged, windows, limitation_from);
  return b;
}

const std::vector<StatusChange>& log_of(const PlantRun& r) { return r.result.changes; }

// Sanitizer build: these runs would take minutes each there; the closed loop
// runs under the sanitizers in Recording.OutputsDoNotChangeTheRun.
#define SANITIZED_BUILD_SKIPS() \
  if (test::kSanitizedBuild) GTEST_SKIP() << "sanitizer build (sanitized_build.h)"

TEST(BuiltInScenarios, DefaultStepsToFullLoadBurstsAtLightLoadAndRestartsAfterTheDip) {
  SANITIZED_BUILD_SKIPS();
  const BothPlants b = run_both("default", {{1.45, 1.58}, {2.0, 2.18}});
  const auto& log = log_of(b.exact);
  const Edges ext = edges(log, SRbit_ExtCtrl, false), sync = edges(log, SRbit_SyncEn, false);
  ASSERT_FALSE(ext.rise.empty());
  EXPECT_GT(ext.rise.front(), 1.05);
  EXPECT_LT(ext.rise.front(), 1.2) << "sweep and hand-over";
  ASSERT_FALSE(sync.rise.empty());
  EXPECT_GE(sync.rise.front() - ext.rise.front(), 0.020) << "rectifiers 20 ms after the hand-over";
  for (const auto& c : log) {
    if (c.t_s > 1.0 && c.t_s < 3.2) {
      EXPECT_EQ(c.fault, 0u) << "at " << c.t_s;
    }
  }
  const Means& full = b.exact.means[1];
  EXPECT_NEAR(full.output_v, 48.0, 0.01 * 48.0);
  EXPECT_GT(full.output_v * full.output_v / 0.77, 2950.0) << "rated load, 3 kW";
  const Edges burst = edges(log, SRbit_BurstMode, false);
  int light_load_bursts = 0;
  for (double t : burst.rise) light_load_bursts += t > 2.2 && t < 2.8;
  EXPECT_GE(light_load_bursts, 2);
  const Edges uin = edges(log, FRbit_Uinput, true), running = edges(log, SRbit_Running, false);
  ASSERT_FALSE(uin.rise.empty());
  EXPECT_GT(uin.rise.back(), 3.2);
  EXPECT_LT(uin.rise.back(), 3.25) << "the dip to 300 V";
  ASSERT_FALSE(running.rise.empty());
  EXPECT_GT(running.rise.back(), 3.3 + 0.5) << "restart once the voltage is back";
  EXPECT_EQ(log.back().fault, 0u);
  EXPECT_NE(log.back().status & SRbit_Running, 0u);
  expect_agreement(b.exact, b.averaged);
}

TEST(BuiltInScenarios, ShortCircuitTripsAndLatches) {
  SANITIZED_BUILD_SKIPS();
  const BothPlants b = run_both("short-circuit", {{1.4, 1.49}});
  const Edges oc = edges(log_of(b.exact), FRbit_OverCurr, true);
  ASSERT_EQ(oc.rise.size(), 1u);
  EXPECT_GT(oc.rise[0], 1.5);
  EXPECT_LT(oc.rise[0], 1.5005) << "within a few switching periods";
  EXPECT_TRUE(oc.fall.empty()) << "latched";
  EXPECT_EQ(log_of(b.exact).back().status & SRbit_Running, 0u);
  expect_agreement(b.exact, b.averaged);
}

TEST(BuiltInScenarios, OpenLoopFaultsAndRestartsTwiceWhileTheFeedbackStaysBroken) {
  SANITIZED_BUILD_SKIPS();
  const BothPlants b = run_both("open-loop", {{1.4, 1.49}});
  const auto& log = log_of(b.exact);
  const Edges open = edges(log, FRbit_OpenLoop, true), running = edges(log, SRbit_Running, false);
  ASSERT_EQ(open.rise.size(), 3u) << "the break and two restarts into it";
  EXPECT_GT(open.rise[0], 1.5);
  EXPECT_LT(open.rise[0], 1.6);
  ASSERT_EQ(running.rise.size(), 3u) << "the start and two restarts";
  for (std::size_t k = 1; k < running.rise.size(); ++k) {
    EXPECT_NEAR(running.rise[k] - open.rise[k - 1], 1.5, 0.05) << "restart " << k;
  }
  EXPECT_TRUE(edges(log, FRbit_OverCurr, true).rise.empty()) << "the open-loop protection acts, not the fuse";
  expect_agreement(b.exact, b.averaged);
}

TEST(BuiltInScenarios, CapacitiveFaultStopsAndRestarts) {
  SANITIZED_BUILD_SKIPS();
  const BothPlants b = run_both("capacitive", {{1.4, 1.49}, {1.7, 1.79}});
  const auto& log = log_of(b.exact);
  const Edges cap = edges(log, FRbit_CapMode, true), running = edges(log, SRbit_Running, false);
  ASSERT_EQ(cap.rise.size(), 1u);
  EXPECT_GT(cap.rise[0], 1.5);
  ASSERT_FALSE(running.rise.empty());
  EXPECT_GT(running.rise.back(), cap.rise[0]) << "restart";
  EXPECT_EQ(log.back().fault, 0u);
  expect_agreement(b.exact, b.averaged);
}

// The averaged plant has no tank ring for the limitation's period steps to
// excite: at 105 % its input current stays at the limitation level, and its
// fuse trips at the 120 % step instead. The story is the same otherwise.
TEST(BuiltInScenarios, OverloadEngagesTheLimitationAndTripsTheFuseWithinAFewTicks) {
  SANITIZED_BUILD_SKIPS();
  const BothPlants b = run_both("overload", {{1.2, 1.29}}, 1.3);
  const auto& log = log_of(b.exact);
  const Edges oc = edges(log, FRbit_OverCurr, true);
  ASSERT_EQ(oc.rise.size(), 1u);
  EXPECT_GT(oc.rise[0], 1.3) << "full load holds";
  ASSERT_GT(b.exact.limitation_engaged, 1.3);
  EXPECT_LT(b.exact.limitation_engaged, oc.rise[0]);
  EXPECT_LT(oc.rise[0] - b.exact.limitation_engaged, 20.0 / 30000.0) << "within a few control ticks";
  EXPECT_TRUE(oc.fall.empty()) << "latched";
  expect_agreement(b.exact, b.averaged, 0.21);
}

TEST(BuiltInScenarios, InputDipAndSurgeFaultAndRestart) {
  SANITIZED_BUILD_SKIPS();
  const BothPlants b = run_both("input-dip", {{1.4, 1.49}, {2.6, 2.79}});
  const auto& log = log_of(b.exact);
  const Edges uin = edges(log, FRbit_Uinput, true), running = edges(log, SRbit_Running, false);
  int after_start = 0;
  for (double t : uin.rise) after_start += t > 1.0;
  EXPECT_EQ(after_start, 2) << "the dip and the surge";
  EXPECT_EQ(running.rise.size(), 3u) << "the start and a restart after each";
  EXPECT_EQ(log.back().fault, 0u);
  EXPECT_NE(log.back().status & SRbit_Running, 0u);
  expect_agreement(b.exact, b.averaged);
}

}  // namespace
