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
// So: every status and fault change of the host run appears in the image run
// in the same order, within a few milliseconds, the image may show extra
// states in between, and both reach the same output voltage.
#include <cmath>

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

}  // namespace
