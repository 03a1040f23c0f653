// The firmware on the simulated converter: behaviour, not traces. Most runs
// use the averaged plant (fast); the short-circuit trip uses the exact one
// over a short span, since it is about the pins within a switching period.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "Tovane_config.h"
#include "Tovane_main.h"
#include "ccu80_model.h"
#include "host.h"
#include "scenario.h"
#include "simulation.h"
#include "status_edges.h"

namespace {

using namespace tovane::sim;
using tovane::sim::test::edges;
using tovane::sim::test::Edges;
using tovane::host::kernel;

constexpr double kHandOverLatest = 1.2;  // start delay 1.05 s plus the sweep

Scenario half_load(double duration) {
  Scenario s = builtin_scenario("default");
  s.name = "test";
  s.duration_s = duration;
  s.stage.load_resistance_ohm = 1.54;
  s.events.clear();
  return s;
}

ScenarioEvent at(double t, ScenarioEvent::Kind kind, double value) {
  ScenarioEvent e;
  e.at_s = t;
  e.kind = kind;
  e.value = value;
  return e;
}

RunResult run(const Scenario& s, PlantKind plant, std::function<bool(ClosedLoop&)> after_pass = {},
              RunOptions o = {}) {
  o.plant = plant;
  o.after_pass = std::move(after_pass);
  return run_scenario(s, o);
}

TEST(Scenarios, StartsHandsOverRegulatesAndEnablesTheRectifiersLate) {
  double vmin = 1e9, vmax = -1e9;
  const RunResult r = run(half_load(1.6), PlantKind::Averaged, [&](ClosedLoop& loop) {
    if (loop.time_s() > 1.35) {
      const double v = loop.output_voltage();
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
    return true;
  });
  const Edges ext = edges(r.changes, SRbit_ExtCtrl, false);
  const Edges sync = edges(r.changes, SRbit_SyncEn, false);
  ASSERT_FALSE(ext.rise.empty()) << "no hand-over";
  EXPECT_LT(ext.rise.front(), kHandOverLatest);
  EXPECT_GT(ext.rise.front(), 1.05);
  ASSERT_FALSE(sync.rise.empty()) << "rectifiers never enabled";
  EXPECT_GE(sync.rise.front() - ext.rise.front(), 0.020) << "no earlier than 20 ms after the hand-over";
  EXPECT_GT(vmin, 47.0);
  EXPECT_LT(vmax, 49.0);
  EXPECT_EQ(r.changes.back().fault, 0u);
}

TEST(Scenarios, BurstOperationAlternatesAtLightLoad) {
  Scenario s = half_load(1.6);
  s.events = {at(1.3, ScenarioEvent::LoadResistance, 0.77), at(1.45, ScenarioEvent::LoadResistance, 100.0)};
  const RunResult r = run(s, PlantKind::Exact);  // the averaged plant has no overshoot to speak of
  std::vector<StatusChange> late;
  for (const auto& c : r.changes) {
    if (c.t_s > 1.45) late.push_back(c);
  }
  const Edges burst = edges(late, SRbit_BurstMode, false);
  EXPECT_GE(burst.rise.size(), 2u);
  EXPECT_GE(burst.fall.size(), 2u);
  EXPECT_EQ(r.changes.back().fault, 0u) << "light load is no fault";
}

TEST(Scenarios, ShortCircuitLatchesOverCurrentAndTheGatesGoPassiveWithinAPeriod) {
  Scenario s = half_load(1.25);
  s.events = {at(1.2, ScenarioEvent::ShortCircuit, 0.0)};
  std::optional<tovane::host::Cycles> trip;
  tovane::host::Cycles period = 0;
  bool gates_after_trip = false;
  const auto power_pins = tovane::host::kPinHighGate | tovane::host::kPinLowGate | tovane::host::kPinsSr1 |
                          tovane::host::kPinsSr2;
  RunOptions o;
  auto note_trip = [&] {
    if (!trip && (Fault_register & FRbit_OverCurr)) {
      trip = kernel().now();
      period = static_cast<tovane::host::Cycles>(PWM_period) + 1u;
    }
  };
  o.on_conversion = note_trip;
  o.on_tick = note_trip;
  o.setup = [&](ClosedLoop& loop) {
    loop.watch_pins([&](tovane::host::Cycles t, uint32_t levels) {
      if (trip && t > *trip + period && (levels & power_pins)) gates_after_trip = true;
    });
  };
  const RunResult r = run(s, PlantKind::Exact, {}, o);
  ASSERT_TRUE(trip.has_value()) << "no over-current trip";
  EXPECT_GT(*trip, clocks_of(1.2));
  EXPECT_FALSE(gates_after_trip) << "a gate pin was high more than one switching period after the trip sample";
  const Edges oc = edges(r.changes, FRbit_OverCurr, true);
  EXPECT_EQ(oc.fall.size(), 0u) << "latched";
  EXPECT_EQ(r.changes.back().status & SRbit_Running, 0u);
}

TEST(Scenarios, InputDipFaultsAndRestartsHalfASecondAfterTheVoltageIsBack) {
  Scenario s = half_load(2.3);
  s.events = {at(1.3, ScenarioEvent::SourceVoltage, 300.0), at(1.5, ScenarioEvent::SourceVoltage, 390.0)};
  double back = 0.0;
  const RunResult r = run(s, PlantKind::Averaged, [&](ClosedLoop& loop) {
    // The voltage is back once the bus is inside the window again (340 V).
    if (loop.time_s() > 1.5 && back == 0.0 && loop.bus_voltage() > 340.0) back = loop.time_s();
    return true;
  });
  const Edges uin = edges(r.changes, FRbit_Uinput, true);
  const Edges running = edges(r.changes, SRbit_Running, false);
  ASSERT_FALSE(uin.rise.empty());
  ASSERT_GE(uin.rise.size(), 2u) << "the start-up fault and the dip";
  EXPECT_GT(uin.rise.back(), 1.3);
  ASSERT_GE(running.rise.size(), 2u) << "no restart";
  const double restart = running.rise.back() - back;
  EXPECT_GE(restart, 0.50);
  EXPECT_LE(restart, 0.55 + 0.001);  // plus the passes and the filter that see the voltage back
}

// At light load, as the built-in scenario: at half load the output, which
// the firmware does not sense, rises until the stage draws past the fuse.
TEST(Scenarios, BrokenFeedbackFaultsRestartsAndFaultsAgain) {
  Scenario s = half_load(4.6);
  s.stage.load_resistance_ohm = 7.7;
  s.events = {at(1.3, ScenarioEvent::Feedback, 1.0)};
  const RunResult r = run(s, PlantKind::Averaged);
  const Edges open = edges(r.changes, FRbit_OpenLoop, true);
  const Edges running = edges(r.changes, SRbit_Running, false);
  const Edges ext = edges(r.changes, SRbit_ExtCtrl, false);
  ASSERT_GE(open.rise.size(), 2u) << "the fault repeats while the feedback stays broken";
  EXPECT_LT(open.rise[0] - 1.3, 0.2);
  // The restart about 1.5 s after the fault.
  ASSERT_GE(running.rise.size(), 2u);
  const double restart = running.rise[1] - open.rise[0];
  EXPECT_GT(restart, 1.45);
  EXPECT_LT(restart, 1.60);
  // Never unsupervised: each stretch under external control ends in the
  // fault within the open-loop delay (30 ms) and a few passes.
  for (std::size_t k = 0; k < ext.rise.size() && k < ext.fall.size(); ++k) {
    if (ext.rise[k] > 1.3) {
      EXPECT_LT(ext.fall[k] - ext.rise[k], 0.05) << "stretch " << k;
    }
  }
}

// The built-in scenario: a degraded tank and a controller whose output
// collapses to 78 kHz for 20 ms (see its description in Sim/scenario.cpp).
TEST(Scenarios, CapacitiveOperationRaisesCapModeWhichClearsOnceTheStageStops) {
  const Scenario s = builtin_scenario("capacitive");
  ASSERT_EQ(s.events.size(), 2u);
  const double hold = s.events[0].at_s, release = s.events[1].at_s;
  int32_t counter_before_hold = 0;
  bool bit_above_80khz = false;
  RunOptions o;
  o.on_tick = [&] {
    const double t = static_cast<double>(kernel().now()) * kSecondsPerClock;
    if (t > hold - 0.1 && t < hold) counter_before_hold = std::max(counter_before_hold, static_cast<int32_t>(CapMode_counter));
    if ((Fault_register & FRbit_CapMode) && Fout_real > CAP_F_MIN) bit_above_80khz = true;
  };
  double vmin = 1e9, vmax = -1e9;
  const RunResult r = run(
      s, PlantKind::Exact,
      [&](ClosedLoop& loop) {
        if (loop.time_s() > s.duration_s - 0.1) {
          vmin = std::min(vmin, loop.output_voltage());
          vmax = std::max(vmax, loop.output_voltage());
        }
        return true;
      },
      o);
  EXPECT_LT(counter_before_hold, CAP_MODE_LIMIT) << "the evidence must come from the operation at 80 kHz";
  const Edges cap = edges(r.changes, FRbit_CapMode, true);
  ASSERT_EQ(cap.rise.size(), 1u);
  EXPECT_GT(cap.rise[0], hold);
  EXPECT_LT(cap.rise[0] - hold, 0.001) << "ten capacitive periods and a tick";
  ASSERT_EQ(cap.fall.size(), 1u) << "the bit clears once the stopped stage gives no evidence";
  EXPECT_LT(cap.fall[0] - cap.rise[0], 0.001);
  EXPECT_LT(cap.fall[0], release) << "cleared while the command is still held low";
  EXPECT_FALSE(bit_above_80khz);
  EXPECT_EQ(edges(r.changes, FRbit_OverCurr, true).rise.size(), 0u);
  const Edges running = edges(r.changes, SRbit_Running, false);
  ASSERT_FALSE(running.fall.empty());
  EXPECT_GT(running.fall.back(), hold) << "stopped for the fault";
  ASSERT_FALSE(running.rise.empty());
  EXPECT_GT(running.rise.back(), cap.fall[0]) << "restarted after it";
  EXPECT_EQ(r.changes.back().fault, 0u);
  EXPECT_NE(r.changes.back().status & SRbit_ExtCtrl, 0u);
  EXPECT_GT(vmin, 47.0);
  EXPECT_LT(vmax, 49.0);
}

// The time base over the 30-minute rebasing, without the 30 minutes: the run
// starts with RT_s05 and the start-delay deadline moved close to the limit
// (the full long-run scenario covers the real span).
TEST(Scenarios, TimeBaseAdvancesOncePer1500TicksAcrossTheRebasing) {
  Scenario s = half_load(6.2);
  uint64_t ticks = 0, advances = 0, expected_before_pass = 0;
  // RT_s05 counts from 35900 here, so the advances start from there.
  uint32_t last_s05 = 0, rebasings = 0;
  bool early = false, late = false;
  RunOptions o;
  o.on_tick = [&] { ++ticks; };
  o.setup = [&](ClosedLoop&) {
    RT_s05 = 35900u;
    RTs05_AftSt = 35920u;
    last_s05 = 35900u;
  };
  const RunResult r = run(
      s, PlantKind::Averaged,
      [&](ClosedLoop&) {
        const uint32_t now = RT_s05;
        advances += now >= last_s05 ? now - last_s05 : now + RT_30MIN_COUNT_LIM - last_s05;
        last_s05 = now;
        const uint64_t expected = ticks == 0 ? 0 : (ticks - 1) / RT_0S05_COUNT_LIM;  // k after 1500 k + 1 ticks
        if (advances > expected) early = true;
        if (advances < expected_before_pass) late = true;  // behind by more than this pass
        expected_before_pass = expected;
        rebasings = RT_30min;
        return true;
      },
      o);
  EXPECT_FALSE(early);
  EXPECT_FALSE(late);
  EXPECT_EQ(rebasings, 1u) << "one 30-minute rebasing";
  EXPECT_GT(advances, 120u);
  EXPECT_NE(edges(r.changes, SRbit_Running, false).rise.size(), 0u) << "the converter started on the moved time base";
}

}  // namespace
