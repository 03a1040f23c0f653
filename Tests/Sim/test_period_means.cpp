// The recorded "period means" of output voltage and input current stay what
// they claim to be: whole PWM periods while the stage switches, and while the
// stage is off, when the exact plant moves in segments that need not end on a
// PWM period end, means that follow the plant instead of holding the last
// value closed on one.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "closed_loop.h"
#include "scenario.h"
#include "simulation.h"

namespace {

using namespace tovane::sim;

// Run options on `plant` for `duration_s` that set `loop` to the running
// loop and do `also` (if given) to it at set-up.
RunOptions watching(PlantKind plant, double duration_s, ClosedLoop*& loop,
                    std::function<void(ClosedLoop&)> also = nullptr) {
  RunOptions o;
  o.plant = plant;
  o.duration_s = duration_s;
  o.setup = [&loop, also = std::move(also)](ClosedLoop& l) {
    loop = &l;
    if (also) also(l);
  };
  return o;
}

TEST(PeriodMeans, FollowThePrechargedOutputDecayingWhileTheStageIsOff) {
  for (const PlantKind plant : {PlantKind::Exact, PlantKind::Averaged}) {
    SCOPED_TRACE(plant == PlantKind::Exact ? "exact" : "averaged");
    Scenario s = builtin_scenario("default");
    s.precharge_v = 48.0;  // the start delay keeps the stage off: the bank drains into the load
    ClosedLoop* loop = nullptr;
    RunOptions o = watching(plant, 0.03, loop);
    unsigned ticks = 0, checked = 0;
    double worst = 0.0;
    o.on_tick = [&] {
      ++ticks;
      const double v = loop->output_voltage();
      if (v < 1.0) return;  // a relative figure means little near 0 V
      ++checked;
      // Over a switching period (a few us) the bank moves by far less than
      // 1 % at a decay time of milliseconds.
      worst = std::max(worst, std::fabs(loop->output_voltage_period_mean() - v) / v);
    };
    run_scenario(s, o);
    EXPECT_GT(checked, 100u) << "the output decays over several milliseconds of ticks";
    EXPECT_LT(worst, 0.01) << "worst relative gap between the period mean and the plant's output";
  }
}

// While the stage switches, a period mean covers a whole PWM period: it moves
// little from tick to tick (a few periods), where a mean over part of a
// period would follow the input current's ripple.
TEST(PeriodMeans, WhileSwitchingEachCoversAWholePwmPeriod) {
  for (const PlantKind plant : {PlantKind::Exact, PlantKind::Averaged}) {
    SCOPED_TRACE(plant == PlantKind::Exact ? "exact" : "averaged");
    Scenario s = builtin_scenario("default");
    ClosedLoop* loop = nullptr;
    RunOptions o = watching(plant, 1.55, loop);
    double last = 0.0, worst = 0.0;
    unsigned checked = 0;
    o.on_tick = [&] {
      if (loop->time_s() < 1.5) return;
      const double mean = loop->source_current_period_mean();
      if (last > 0.0) {
        ++checked;
        worst = std::max(worst, std::fabs(mean - last) / last);
      }
      last = mean;
    };
    run_scenario(s, o);
    EXPECT_GT(checked, 1000u);
    // 4 to 6 % as the load settles after its step; a mean over the segments
    // since the last pin edge moves by up to 95 %.
    EXPECT_LT(worst, 0.25) << "worst relative change of the input current's period mean from one tick to the next";
  }
}

// Disturbances at one instant act as their net effect: a load step undone
// by opening the output at the same instant leaves the run of an output
// opened alone (the averaged plant takes a load change without moving, so
// both runs see the same plant). The open output's sense starts from the
// output at the last segment's end, not from one worked out with the
// passing load.
TEST(PeriodMeans, OutputOpenedWithALoadStepAtTheSameInstantSensesAsOpenedAlone) {
  enum Events { None, Open, StepAndOpen };
  auto sensed = [](Events events) {
    Scenario s = builtin_scenario("default");
    ClosedLoop* loop = nullptr;
    RunOptions o = watching(PlantKind::Averaged, 1.5, loop, [events](ClosedLoop& l) {
      if (events == None) return;
      l.events().at(clocks_of(1.45), [&l, events] {
        if (events == StepAndOpen) l.set_load_resistance(0.77);
        l.set_load_resistance(std::numeric_limits<double>::infinity());
      });
    });
    std::vector<double> values;
    o.on_tick = [&] { values.push_back(loop->sensed_output_voltage()); };
    run_scenario(s, o);
    return values;
  };
  const std::vector<double> opened = sensed(Open);
  EXPECT_EQ(sensed(StepAndOpen), opened);
  EXPECT_NE(sensed(None), opened) << "the open output's segments are sensed";
}

// The sensing keeps what it needs of the load from the last change: once the
// output is opened, the external controller's sense follows the output (the
// mean of each segment's ends), where a load kept from before the opening
// would read the load charge that no longer moves, 0 V.
TEST(PeriodMeans, OutputSenseFollowsTheOutputOnceItIsOpened) {
  for (const PlantKind plant : {PlantKind::Exact, PlantKind::Averaged}) {
    SCOPED_TRACE(plant == PlantKind::Exact ? "exact" : "averaged");
    Scenario s = builtin_scenario("default");
    ClosedLoop* loop = nullptr;
    RunOptions o = watching(plant, 1.47, loop, [](ClosedLoop& l) {
      l.events().at(clocks_of(1.45), [&l] { l.set_load_resistance(std::numeric_limits<double>::infinity()); });
    });
    unsigned checked = 0;
    double worst = 0.0;
    o.on_tick = [&] {
      if (loop->time_s() < 1.46) return;  // the sense filter settled after the opening
      ++checked;
      const double v = loop->output_voltage();
      worst = std::max(worst, std::fabs(loop->sensed_output_voltage() - v) / v);
    };
    run_scenario(s, o);
    EXPECT_GT(checked, 100u);
    EXPECT_LT(worst, 0.05) << "worst relative gap between the sensed and the plant's output voltage";
  }
}

// Every duration the loop hands the plants and filters goes through
// seconds_of(): the unsigned conversion's value for every count a run can
// reach, and beyond (where doubles no longer hold every count).
TEST(ClockSeconds, SameAsTheUnsignedConversion) {
  for (const Cycles c : {Cycles{0}, Cycles{1}, Cycles{657}, Cycles{0xFFFFFFFFu}, Cycles{1} << 32,
                         (Cycles{1} << 53) + 1u, (Cycles{1} << 62) + 12345u, (Cycles{1} << 63) - 1u}) {
    EXPECT_EQ(seconds_of(c), static_cast<double>(c) * kSecondsPerClock) << c;
  }
}

}  // namespace
