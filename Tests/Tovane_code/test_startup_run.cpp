// The firmware's own main on the chip model, in time: the SysTick model raises
// the real control tick every 2666 core clocks, each main-loop pass costs a
// fixed number of core clocks, and the ADC results hold constant samples.
// What it does not model: the conversion interrupt (no capacitive-mode samples,
// so no fast trip), the power stage (the samples do not react to the outputs).
#include <cstdio>
#include <vector>

#include "firmware_test.h"

namespace {

using tovane::host::Cycles;
using tovane::host::kernel;

// Samples: input voltage 1879 -> 3799 units (narrow window), input current
// 100 -> 640 units (below every threshold).
constexpr uint32_t kUinSample = 1879;
constexpr uint32_t kIinSample = 100;

// What the hook sees at the end of every pass, with the control ticks that had
// run before the pass began (the observers of a pass see exactly those).
struct Pass {
  uint64_t ticks;
  uint32_t s05;  // RT_s05 as the observers of the pass saw it
  uint32_t status, fault;
  int32_t period, deadtime, deadtime_req, t_req, fuse_low;
  bool led;
};

class StartupRun : public FirmwareTest {
 protected:
  // Runs main until `stop` says so or `max_ticks` control ticks have run.
  template <typename Stop>
  std::vector<Pass> run_main(uint32_t fcmd_sample, Cycles pass_cost, uint64_t max_ticks, Stop stop) {
    tovane::host::SysTickModel systick;
    kernel().add(&systick);
    bus().set_recording(false);
    std::vector<Pass> passes;
    uint64_t ticks_before = 0;
    uint32_t s05_before = 0;
    tovane::host::set_main_loop_hook([&] {
      passes.push_back({ticks_before, s05_before, Status_register, Fault_register, PWM_period, PWM_deadtime,
                        DeadTime_req, ECtrl_T_req, Iin_fuse_low, (PORT1->OUT.raw() & 0x08u) != 0u});
      VADC_G0->RES[1].set_raw(kIinSample);
      VADC_G0->RES[2].set_raw(kUinSample);
      VADC_G0->RES[3].set_raw(fcmd_sample);
      kernel().run_until(kernel().now() + pass_cost);
      ticks_before = tovane::host::interrupts().runs(SysTick_IRQn);
      s05_before = RT_s05;
      return ticks_before < max_ticks && !stop(passes.back());
    });
    tovane::host::run_firmware_main();
    kernel().remove(&systick);
    return passes;
  }

  // Index of the first pass that ends with all of `bits` in `word`, or passes.size().
  static size_t first(const std::vector<Pass>& passes, uint32_t Pass::*word, uint32_t bits, size_t from = 0) {
    for (size_t i = from; i < passes.size(); ++i)
      if ((passes[i].*word & bits) == bits) return i;
    return passes.size();
  }
};

TEST_F(StartupRun, StartsSweepsHandsOverAndEnablesTheRectifiers) {
  // Command sample 1790 -> 9998 (about 100 kHz), command period 800.
  const auto passes = run_main(1790, 400, 40000, [](const Pass& p) {
    return (p.status & SRbit_SyncEn) != 0u && p.fuse_low != 0;
  });
  ASSERT_FALSE(passes.empty());
  EXPECT_EQ(passes.back().t_req, 800);
  EXPECT_EQ(passes.back().deadtime_req, 27);

  // Input-voltage fault from the first tick (the filter starts at 0) until RT_s05 reaches 11.
  size_t cleared = passes.size();
  for (size_t i = 0; i < passes.size(); ++i) {
    const auto& p = passes[i];
    if (p.ticks == 0) {
      ASSERT_EQ(p.fault, 0u) << "before the first tick";
    } else if (p.s05 <= 10) {
      ASSERT_EQ(p.fault, FRbit_Uinput) << "pass " << i << " at RT_s05 " << p.s05;
    } else {
      if (cleared == passes.size()) cleared = i;
      ASSERT_EQ(p.fault, 0u) << "pass " << i << " at RT_s05 " << p.s05;
    }
  }
  ASSERT_LT(cleared, passes.size());
  EXPECT_EQ(passes[cleared].s05, 11u);

  // The LED flashed the fault pattern meanwhile and was dark before the run.
  int flashes = 0;
  for (size_t i = 1; i < cleared; ++i) flashes += passes[i].led && !passes[i - 1].led;
  EXPECT_GE(flashes, 1);

  // End of the start delay: 31 501 ticks after the tick starts, plus at most one pass.
  const size_t aftst = first(passes, &Pass::status, SRbit_AftSt);
  ASSERT_LT(aftst + 1, passes.size());
  EXPECT_GE(passes[aftst].ticks, 31501u);
  EXPECT_LE(passes[aftst - 1].ticks, 31501u);
  EXPECT_EQ(passes[aftst].status, SRbit_AftSt);
  for (size_t i = cleared; i < aftst; ++i) ASSERT_FALSE(passes[i].led) << "dark without fault or run";

  // Running in the next pass, with the first sweep step.
  const size_t run = aftst + 1;
  EXPECT_EQ(passes[run].status, SRbit_AftSt | SRbit_RunReq | SRbit_Running);
  EXPECT_EQ(passes[run].period, 326);

  // One sweep step per 16 or more ticks, the dead time at its request all along.
  const size_t handover = first(passes, &Pass::status, SRbit_ExtCtrl);
  ASSERT_LT(handover, passes.size());
  uint64_t last_step = passes[run].ticks;
  int steps = 1;
  for (size_t i = run + 1; i < handover; ++i) {
    ASSERT_EQ(passes[i].status, SRbit_AftSt | SRbit_RunReq | SRbit_Running) << "pass " << i;
    ASSERT_EQ(passes[i].deadtime, passes[i].deadtime_req);
    if (passes[i].period != passes[i - 1].period) {
      ASSERT_EQ(passes[i].period, passes[i - 1].period + 6);
      ASSERT_GE(passes[i].ticks - last_step, 16u) << "pass " << i;
      last_step = passes[i].ticks;
      ++steps;
    }
  }
  // Hand-over once the swept period exceeds the command period (806 > 800).
  EXPECT_EQ(passes[handover - 1].period, 806);
  EXPECT_EQ(steps, (806 - 320) / 6);
  EXPECT_EQ(passes[handover].deadtime, passes[handover].deadtime_req);
  EXPECT_EQ(passes[handover].status & SRbit_BurstMode, 0u);

  // Rectifiers no earlier than 601 ticks after the hand-over.
  const size_t sync = first(passes, &Pass::status, SRbit_SyncEn);
  ASSERT_LT(sync, passes.size());
  EXPECT_GE(passes[sync].ticks, passes[handover].ticks + 601u);
  EXPECT_LE(passes[sync].ticks, passes[handover].ticks + 602u);

  // Low fuse level no earlier than 16 ticks after the run started.
  size_t fuse = run;
  while (fuse < passes.size() && passes[fuse].fuse_low == 0) ++fuse;
  ASSERT_LT(fuse, passes.size());
  EXPECT_GE(passes[fuse].ticks, passes[run].ticks + 16u);
  for (size_t i = 0; i < run; ++i) ASSERT_EQ(passes[i].fuse_low, 0);

  // The next tick follows: bridge and rectifier gates on the timer, period from the command.
  tovane::host::interrupts().raise(SysTick_IRQn);
  EXPECT_EQ(pin(2), 0x14u);
  EXPECT_EQ(pin(5), 0x14u);
  EXPECT_EQ(pin(0), 0x13u);
  EXPECT_EQ(PWM_period, 800);
}

// A command of 50 kHz with the loop open: the sweep hands over at the longest
// period the tick allows (80 kHz), the open-loop watch trips 30 ms later, the
// converter restarts after the long after-fault wait, and the cycle repeats.
TEST_F(StartupRun, OpenLoopBelow80kHzFaultsAndRestartsAgainAndAgain) {
  // Command sample 2263 -> 4994 (about 50 kHz), command period 1601.
  int raised = 0;
  uint32_t last_fault = 0;
  const auto passes = run_main(2263, 1000, 140000, [&raised, &last_fault](const Pass& p) {
    if ((p.fault & FRbit_OpenLoop) != 0u && (last_fault & FRbit_OpenLoop) == 0u) ++raised;
    last_fault = p.fault;
    return raised == 2;
  });
  ASSERT_EQ(raised, 2) << "the sweep never handed over";

  uint64_t handover_ticks = 0, fault_ticks = 0;
  int handovers = 0, clears = 0;
  for (size_t i = 1; i < passes.size(); ++i) {
    const auto& p = passes[i];
    const auto& q = passes[i - 1];
    if ((p.status & SRbit_ExtCtrl) != 0u && (q.status & SRbit_ExtCtrl) == 0u) {
      ++handovers;
      handover_ticks = p.ticks;
      // At the period limit: the sweep's 1004, or 1000 once a tick has clamped it.
      EXPECT_TRUE(q.period == 1000 || q.period == 1004) << q.period;
    }
    if ((p.fault & FRbit_OpenLoop) != 0u && (q.fault & FRbit_OpenLoop) == 0u) {
      fault_ticks = p.ticks;
      EXPECT_GE(fault_ticks, handover_ticks + 901u);
      EXPECT_LE(fault_ticks, handover_ticks + 902u);
    }
    if ((p.fault & FRbit_OpenLoop) == 0u && (q.fault & FRbit_OpenLoop) != 0u) {
      ++clears;
      // The long wait of 30 s05 ticks, armed in the pass that raised the fault.
      EXPECT_GE(p.ticks - fault_ticks, 30u * 1500u);
      EXPECT_LE(p.ticks - fault_ticks, 31u * 1500u + 1u);
    }
  }
  EXPECT_EQ(handovers, 2);
  EXPECT_EQ(clears, 1);
}

}  // namespace
