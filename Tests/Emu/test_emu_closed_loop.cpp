// The image in the simulator's closed loop against the host build in the same
// loop: start delay, sweep, hand-over and rectifier enable of the default
// scenario.
//
// Why the two runs are not equal tick for tick, and what is compared instead:
// - the image boots first (SystemInit waits for the crystal and the PLL and
//   ramps the clock: about 0.26 ms), the host build starts in main at 0;
// - the host build's handlers take no time and each main-loop pass is charged
//   10 us, the image's code takes the cycles of its instructions (a pass 5 to
//   12 us, a control tick about 4 us); the main loop's deadlines and the sweep
//   steps therefore land on different ticks and the plant sees the same
//   commands a little earlier or later;
// - a control tick can preempt the image's main loop between two of its
//   writes and sees the intermediate status (AftSt|RunReq before Running),
//   which the host build, whose passes are atomic between ticks, never shows.
// So, with each taking its own time: every status and fault change of the
// host run appears in the image run in the same order, within a few
// milliseconds, the image may show extra states in between, and both reach
// the same output voltage. And with the image's handler and pass time charged
// as the host build charges it (use_host_timing: code takes no time, each
// main-loop pass 10 us, interrupts at their events' times, both starting main
// at the instant the image's boot reached it), the controller's globals are
// the same at every control tick.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "emu_chip.h"
#include "image_cpu.h"
#include "scenario.h"
#include "simulation.h"

namespace {

using namespace tovane::sim;

constexpr double kDuration = 1.15;  // past the rectifier enable at about 1.11 s
constexpr double kTimeTolerance = 3e-3;

RunResult run(bool image) {
  const Scenario s = builtin_scenario("default");
  RunOptions o;
  o.plant = PlantKind::Averaged;
  o.duration_s = kDuration;
  std::unique_ptr<tovane::emu::ImageCpu> cpu;
  if (image) o.setup = [&cpu](ClosedLoop& loop) { cpu = std::make_unique<tovane::emu::ImageCpu>(tovane::test::image(), loop); };
  RunResult r = run_scenario(s, o);
  if (cpu) {
    EXPECT_FALSE(cpu->cpu().faulted()) << cpu->cpu().last_fault();
    // The cycle budget's pass counts only the passes that start with the
    // rectifiers on: no more than fit, back to back, between their enable and
    // the end (passes of the running state before it would exceed that).
    const tovane::emu::CycleReport& report = cpu->report();
    const auto sync = std::find_if(r.changes.begin(), r.changes.end(),
                                   [](const StatusChange& c) { return (c.status & SRbit_SyncEn) != 0u; });
    const tovane::emu::Tally& running = report.running_pass();
    EXPECT_GT(running.calls, 0u);
    if (sync != r.changes.end() && running.calls > 0) {
      const double fit = (kDuration - sync->t_s) / kSecondsPerClock / static_cast<double>(running.min_cycles);
      EXPECT_LE(static_cast<double>(running.calls), fit);
    }
    // The longest of those passes, block by block: its blocks add up to its
    // cycles, run in main (the services inlined, no call) and go through the
    // four services in their order.
    uint64_t cycles = 0;
    std::vector<std::size_t> services;
    for (const auto& b : report.longest_running_pass()) {
      cycles += b.cycles;
      const tovane::emu::ElfSymbol* f = tovane::test::image().function_at(b.address);
      EXPECT_EQ(f ? f->name : "?", "main") << "block at 0x" << std::hex << b.address;
      if (services.empty() || services.back() != b.service) services.push_back(b.service);
    }
    EXPECT_EQ(cycles, running.max_cycles);
    EXPECT_EQ(services, (std::vector<std::size_t>{0, 1, 2, 3}));
  }
  return r;
}

TEST(EmuClosedLoop, ImageFollowsTheHostBuildsStartUpTimeline) {
  const RunResult host = run(false);
  const RunResult image = run(true);
  ASSERT_GE(host.changes.size(), 5u);
  std::size_t at = 0;
  for (const StatusChange& h : host.changes) {
    while (at < image.changes.size() &&
           (image.changes[at].status != h.status || image.changes[at].fault != h.fault)) {
      ++at;
    }
    ASSERT_LT(at, image.changes.size()) << "host change at " << h.t_s << " s (" << EventLog::line(h)
                                        << ") missing in the image run";
    EXPECT_NEAR(image.changes[at].t_s, h.t_s, kTimeTolerance) << EventLog::line(h);
    ++at;
  }
  EXPECT_NEAR(image.output_v, host.output_v, 0.2);
  EXPECT_NE(host.changes.back().status & SRbit_SyncEn, 0u) << "the run reaches the rectifier enable";
}

TEST(EmuClosedLoop, WithTimeChargedAsTheHostBuildDoesTheGlobalsAgreeAtEveryTick) {
  using Bytes = std::vector<unsigned char>;
  const Scenario s = builtin_scenario("default");
  RunOptions o;
  o.plant = PlantKind::Averaged;
  o.duration_s = kDuration;
  std::unique_ptr<tovane::emu::ImageCpu> cpu;
  std::vector<Bytes> image_ticks;
  auto snapshot = [&cpu] {
    Bytes b;
    for (const auto& p : cpu->mirror().pairs()) b.insert(b.end(), p.host, p.host + p.size);
    return b;
  };
  o.setup = [&cpu](ClosedLoop& loop) {
    cpu = std::make_unique<tovane::emu::ImageCpu>(tovane::test::image(), loop, tovane::emu::ClockOptions{}, true);
  };
  o.on_tick = [&] { image_ticks.push_back(snapshot()); };
  run_scenario(s, o);
  ASSERT_NE(cpu->main_reached_at(), tovane::host::kNever);
  ASSERT_FALSE(cpu->cpu().faulted()) << cpu->cpu().last_fault();
  ASSERT_GT(image_ticks.size(), 30000u);

  const tovane::host::Cycles main_at = cpu->main_reached_at();
  o.setup = [main_at](ClosedLoop&) { tovane::host::kernel().run_until(main_at); };
  o.duration_s = kDuration - static_cast<double>(main_at) * kSecondsPerClock;  // the same end
  std::size_t tick = 0;
  std::string first_difference;
  o.on_tick = [&] {
    if (tick < image_ticks.size() && first_difference.empty() && snapshot() != image_ticks[tick]) {
      const Bytes host = snapshot();
      std::size_t offset = 0;
      for (const auto& p : cpu->mirror().pairs()) {
        if (std::memcmp(host.data() + offset, image_ticks[tick].data() + offset, p.size) != 0) {
          first_difference = "tick " + std::to_string(tick) + ": " + p.name;
          break;
        }
        offset += p.size;
      }
    }
    ++tick;
  };
  run_scenario(s, o);
  EXPECT_EQ(tick, image_ticks.size());
  EXPECT_TRUE(first_difference.empty()) << first_difference;
}

}  // namespace
