// The control tick: sampling, scaling, frequency command, filters, over-current
// trip, current limitation, capacitive-mode verdict, output switching, period
// source, clamps, rectifier instants and the PWM update, on the chip model.
#include <cstdint>
#include <vector>

#include "Tovane_isr.h"
#include "firmware_test.h"

using tovane::host::ExpectedSequence;

namespace {

constexpr uint32_t kBridgeOn = 0x14u, kSyncOn = 0x13u, kPassive = 0x10u;

class ControlTick : public FirmwareTest {
 protected:
  // Results as the ADC stores them; the upper half (channel, valid flag) must be ignored.
  static void set_samples(uint32_t iin, uint32_t uin, uint32_t fcmd) {
    VADC_G0->RES[1].set_raw(0x80000000u | iin);
    VADC_G0->RES[2].set_raw(0x80040000u | uin);
    VADC_G0->RES[3].set_raw(0x80050000u | fcmd);
  }
  static void set_fcmd(uint32_t fcmd) { VADC_G0->RES[3].set_raw(fcmd); }
  static void set_iin(uint32_t iin) { VADC_G0->RES[1].set_raw(iin); }

  // Pin codes of the bridge pair (P0.2, P0.5) and the rectifier pins (P0.0, P0.1, P0.3, P0.4).
  void expect_pins(uint32_t bridge, uint32_t sync) {
    EXPECT_EQ(pin(2), bridge);
    EXPECT_EQ(pin(5), bridge);
    for (unsigned p : {0u, 1u, 3u, 4u}) EXPECT_EQ(pin(p), sync) << "P0." << p;
    if (bridge == kPassive) {
      EXPECT_EQ(PORT0->OUT.raw() & 0x24u, 0u);
    }
    if (sync == kPassive) {
      EXPECT_EQ(PORT0->OUT.raw() & 0x1Bu, 0u);
    }
  }
};

TEST_F(ControlTick, AdvancesTheTimeBaseAndWraps) {
  RT_base = 41;
  SysTick_Handler();
  EXPECT_EQ(RT_base, 42u);
  RT_base = 0xFFFFFFFFu;
  SysTick_Handler();
  EXPECT_EQ(RT_base, 0u);
}

TEST_F(ControlTick, SamplesOnlyTheResultFieldAndScales) {
  set_samples(1330, 1979, 372);
  SysTick_Handler();
  EXPECT_EQ(Adc_Iin, 1330);
  EXPECT_EQ(Adc_Uin, 1979);
  EXPECT_EQ(Adc_Uout, 372);
  EXPECT_EQ(Iin_real, 8517);
  EXPECT_EQ(Uin_real, 4001);
  // Read in this order: current, voltage, command.
  bus().clear_log();
  SysTick_Handler();
  std::vector<const void*> res_reads;
  for (const auto& a : bus().log())
    if (a.kind == tovane::host::Access::Read && a.cell >= &VADC_G0->RES[0] && a.cell <= &VADC_G0->RES[15])
      res_reads.push_back(a.cell);
  const std::vector<const void*> expected = {&VADC_G0->RES[1], &VADC_G0->RES[2], &VADC_G0->RES[3]};
  EXPECT_EQ(res_reads, expected);
}

// Single-precision product and sum rounded separately, truncation toward zero,
// division with the zero guard. 2754, 3151 and 3945 give -199, -4399 and
// -12799 when the product and sum are fused.
TEST_F(ControlTick, FrequencyCommandAndPeriodRequest) {
  struct Case {
    uint32_t sample;
    int32_t fout, t_req;
  };
  const Case cases[] = {
      {0, 28935, 276},         {372, 25000, 320},          {1979, 7998, 1000},   {2357, 4000, 2000},
      {2735, 1, 8000000},      {2736, -9, -888888},        {4095, -14386, -556}, {2754, -200, -40000},
      {3151, -4400, -1818},    {3945, -12800, -625},       {65535, -664381, -12},
  };
  for (const auto& c : cases) {
    set_fcmd(c.sample);
    SysTick_Handler();
    EXPECT_EQ(Fout_real, c.fout) << "sample " << c.sample;
    EXPECT_EQ(ECtrl_T_req, c.t_req) << "sample " << c.sample;
  }
}

// Every 16-bit result on all three inputs at once (the sanitizer build turns
// any overflow or bad conversion into a failure), against references computed
// in 64 bits, with the period following the command.
TEST_F(ControlTick, EveryResultValueIsProcessed) {
  bus().set_recording(false);
  Status_register = SRbit_Running | SRbit_ExtCtrl;
  int32_t previous_fout = INT32_MAX;
  for (uint32_t s = 0; s <= 0xFFFFu; ++s) {
    set_samples(s, s, s);
    Iin_fuse_low = 0;
    Status_register = SRbit_Running | SRbit_ExtCtrl;
    SysTick_Handler();
    ASSERT_EQ(Iin_real, (int32_t)(((int64_t)s * 26230) >> 12)) << s;
    ASSERT_EQ(Uin_real, (int32_t)(((int64_t)s * 8283) >> 12)) << s;
    ASSERT_LE(Fout_real, previous_fout) << "a larger command voltage never raises the frequency, sample " << s;
    previous_fout = Fout_real;
    ASSERT_EQ(ECtrl_T_req, Fout_real == 0 ? 0 : 8000000 / Fout_real) << s;
    ASSERT_GE(PWM_period, 320) << s;
    ASSERT_LE(PWM_period, 1000) << s;
    ASSERT_GE(Iin_limitation, 0);
    ASSERT_LE(Iin_limitation, 1000);
  }
}

TEST_F(ControlTick, FilterSettlesOnTheInput) {
  set_samples(0, 1979, 0);
  const int32_t after[] = {250, 484, 704};
  for (int32_t expected : after) {
    SysTick_Handler();
    EXPECT_EQ(Uin_filtmp >> 4, expected);
  }
  int ticks = 3;
  while ((Uin_filtmp >> 4) != 4001 && ticks < 1000) {
    SysTick_Handler();
    ++ticks;
  }
  EXPECT_EQ(ticks, 138);
  EXPECT_EQ(Uin_filtmp, 64016);
  SysTick_Handler();
  EXPECT_EQ(Uin_filtmp, 64016) << "settled";
  EXPECT_EQ(Iin_filtmp, 0);
}

// The current filter on a constant non-zero input (1330: Iin_real 8517): its
// own leak, not the voltage filter's, sets the steps and the settled value.
TEST_F(ControlTick, CurrentFilterSettlesOnTheInput) {
  set_samples(1330, 0, 0);
  const int32_t after[] = {532, 1031, 1499};
  for (int32_t expected : after) {
    SysTick_Handler();
    EXPECT_EQ(Iin_filtmp >> 4, expected);
  }
  for (int ticks = 3; ticks < 1000; ++ticks) SysTick_Handler();
  EXPECT_EQ(Iin_filtmp >> 4, 8517);
  EXPECT_EQ(Uin_filtmp, 0);
}

// The tick's scaled comparison trips one raw count after the conversion interrupt's.
TEST_F(ControlTick, OverCurrentTripOnBothFuseLevels) {
  struct Case {
    int32_t fuse_low;
    uint32_t sample;
    bool trips;
  };
  const Case cases[] = {{1, 2030, false}, {1, 2031, true}, {0, 3435, false}, {0, 3436, true}};
  for (const auto& c : cases) {
    tovane::host::reset();
    Iin_fuse_low = c.fuse_low;
    Status_register = 0xFFu & ~SRbit_BurstMode;
    Fault_register = FRbit_Uinput;
    set_iin(c.sample);
    SysTick_Handler();
    SCOPED_TRACE(c.sample);
    if (c.trips) {
      EXPECT_EQ(Status_register, 0xFFu & ~SRbit_BurstMode & ~SRbit_FaultStop);
      EXPECT_EQ(Fault_register, FRbit_Uinput | FRbit_OverCurr);
      expect_pins(kPassive, kPassive);  // in the same tick
    } else {
      // Above the limitation level: only the rectifiers are dropped.
      EXPECT_EQ(Status_register, 0xFFu & ~SRbit_BurstMode & ~SRbit_SyncEn);
      EXPECT_EQ(Fault_register, FRbit_Uinput);
      expect_pins(kBridgeOn, kPassive);
    }
  }
}

TEST_F(ControlTick, CurrentLimitationStepsAndBounds) {
  struct Case {
    int32_t before;
    uint32_t sample;
    int32_t after;
    bool above;
  };
  const Case cases[] = {
      {0, 1329, 0, false},     {0, 1330, 40, true},      {980, 1330, 1000, true}, {1000, 1330, 1000, true},
      {30, 1329, 0, false},    {500, 0, 460, false},     {40, 1329, 0, false},
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    RT_base = 1000;
    RTbase_AftBridge = 7;
    Iin_limitation = c.before;
    Status_register = SRbit_Running | SRbit_SyncEn | SRbit_ExtCtrl;
    set_iin(c.sample);
    SysTick_Handler();
    SCOPED_TRACE(testing::Message() << c.before << " at " << c.sample);
    EXPECT_EQ(Iin_limitation, c.after);
    EXPECT_EQ((Status_register & SRbit_SyncEn) == 0u, c.above);
    EXPECT_EQ(RTbase_AftBridge, c.above ? 1001u + 300u : 7u);
    expect_pins(kBridgeOn, c.above ? kPassive : kSyncOn);  // the cleared bit acts in the same tick
  }
}

// The tick recomputes Fout_real from the command sample before its verdict:
// 1979 gives 7998 (at or below 80 kHz), 1978 gives 8009.
TEST_F(ControlTick, CapacitiveModeVerdict) {
  struct Case {
    int32_t counter;
    uint32_t status;
    uint32_t sample;
    uint32_t fault_before;
    uint32_t fault_after;
    int32_t counter_after;
  };
  const uint32_t ext = SRbit_ExtCtrl;
  const Case cases[] = {
      {25, ext, 1979, 0, FRbit_CapMode, 10},
      {10, ext, 1979, FRbit_Uinput, FRbit_Uinput | FRbit_CapMode, 10},
      {25, ext, 1978, 0, 0, 10},
      {25, 0, 1979, 0, 0, 10},
      {9, ext, 1979, 0, 0, 9},
      {1, ext, 1979, FRbit_CapMode, FRbit_CapMode, 1},
      {9, 0, 0, FRbit_CapMode | FRbit_OpenLoop, FRbit_CapMode | FRbit_OpenLoop, 9},
      {0, ext, 1979, FRbit_CapMode | FRbit_OverCurr, FRbit_OverCurr, 0},
      {0, 0, 0, FRbit_Uinput, FRbit_Uinput, 0},
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    CapMode_counter = c.counter;
    Status_register = c.status;
    Fault_register = c.fault_before;
    set_fcmd(c.sample);
    SysTick_Handler();
    SCOPED_TRACE(testing::Message() << "counter " << c.counter << " status " << c.status << " sample " << c.sample);
    EXPECT_EQ(Fault_register, c.fault_after);
    EXPECT_EQ(CapMode_counter, c.counter_after);
  }
}

TEST_F(ControlTick, OutputSwitchingFollowsTheStatus) {
  const uint32_t R = SRbit_Running, B = SRbit_BurstMode, S = SRbit_SyncEn;
  struct Case {
    uint32_t status;
    uint32_t bridge, sync;
  };
  const Case cases[] = {
      {0, kPassive, kPassive},
      {S | B, kPassive, kPassive},
      {R, kBridgeOn, kPassive},
      {R | S, kBridgeOn, kSyncOn},
      {R | B, kPassive, kPassive},
      {R | B | S, kPassive, kPassive},
      {R | S | SRbit_TonEn | SRbit_ExtCtrl | SRbit_AftSt | SRbit_RunReq, kBridgeOn, kSyncOn},
      {SRbit_TonEn | SRbit_ExtCtrl | S, kPassive, kPassive},
  };
  // From both pin states: every tick applies the operations, changed or not.
  for (const auto& c : cases) {
    for (bool start_on : {false, true}) {
      tovane::host::reset();
      if (start_on) {
        BRIDGE_CFG_ON;
        SYNC_CFG_ON;
      } else {
        BRIDGE_CFG_OFF;
        SYNC_CFG_OFF;
      }
      PORT0->OUT.set_raw(0x3Fu);
      Status_register = c.status;
      SysTick_Handler();
      SCOPED_TRACE(testing::Message() << "status " << c.status << (start_on ? " from on" : " from off"));
      expect_pins(c.bridge, c.sync);
    }
  }
}

TEST_F(ControlTick, PeriodSourceAndClamps) {
  const uint32_t R = SRbit_Running, E = SRbit_ExtCtrl;
  struct Case {
    uint32_t status;
    uint32_t fcmd;
    int32_t period_before, limitation_before;
    int32_t period_after;
  };
  const Case cases[] = {
      {R | E, 1223, 700, 160, 380},   // request 500, limitation 120 after this tick
      {R | E | SRbit_BurstMode, 1223, 700, 0, 500},
      {R | E, 4095, 700, 0, 320},     // negative request
      {R | E, 0, 700, 0, 320},        // 276
      {R | E, 2735, 700, 0, 1000},    // 8 000 000
      {R, 1223, 444, 0, 444},         // state machine's value stands
      {E, 1223, 444, 0, 444},
      {0, 1223, 1200, 0, 1000},
      {0, 1223, 1000, 0, 1000},
      {0, 1223, 319, 0, 320},
      {0, 1223, 320, 0, 320},
      {0, 1223, -556, 0, 320},
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    Status_register = c.status;
    PWM_period = c.period_before;
    Iin_limitation = c.limitation_before;
    set_fcmd(c.fcmd);
    SysTick_Handler();
    EXPECT_EQ(PWM_period, c.period_after) << "status " << c.status << " sample " << c.fcmd << " period "
                                          << c.period_before;
    EXPECT_EQ(CCU80_CC80->PRS.raw(), (uint32_t)c.period_after);
  }
  struct Dead {
    int32_t before, after;
  };
  for (const Dead d : {Dead{161, 160}, Dead{160, 160}, Dead{19, 20}, Dead{0, 20}, Dead{-5, 20}, Dead{60, 60}}) {
    tovane::host::reset();
    PWM_deadtime = d.before;
    SysTick_Handler();
    EXPECT_EQ(PWM_deadtime, d.after) << d.before;
    EXPECT_EQ(HRPWM0_HRC0->SDCR.raw(), (uint32_t)d.after);
  }
}

TEST_F(ControlTick, RectifierInstants) {
  struct Case {
    int32_t per, dt, max_on, off;
    bool ton;
    int32_t r1, f1, r2, f2;
  };
  const Case cases[] = {
      {700, 60, 480, 40, false, 60, 310, 410, 660},  // worked example
      {700, 60, 480, 40, true, 80, 350, 430, 700},
      {700, 60, 0, 40, false, 60, 120, 410, 470},    // soft start just begun: dt only
      {700, 60, 0, 40, true, 80, 140, 430, 490},
      {333, 25, 300, 100, false, 25, 66, 191, 233},  // odd period
      {320, 160, 480, 40, true, 160, 160, 320, 320},  // empty windows: zero-length pulses
      {1200, 10, 480, 219, false, 20, 281, 520, 781},  // clamped to 1000 and 20 first
      {700, 60, 480, 219, true, 80, 350, 430, 700},  // SR_offDelay plays no part with TonEn
      {320, 20, 480, 219, false, -59, -59, 101, 101},  // stale large offDelay after a period drop
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    PWM_period = c.per;
    PWM_deadtime = c.dt;
    SR_MaxOnTime = c.max_on;
    SR_offDelay = c.off;
    Status_register = c.ton ? SRbit_TonEn : 0u;
    SysTick_Handler();
    SCOPED_TRACE(testing::Message() << "per " << c.per << " dt " << c.dt << " M " << c.max_on << " off " << c.off
                                    << (c.ton ? " TonEn" : ""));
    EXPECT_EQ(SR1_risingTime, c.r1);
    EXPECT_EQ(SR1_fallingTime, c.f1);
    EXPECT_EQ(SR2_risingTime, c.r2);
    EXPECT_EQ(SR2_fallingTime, c.f2);
  }
}

// The pin section is applied before the PWM update, and the update is the
// thirteen writes with the values of this tick, also with the stage stopped.
TEST_F(ControlTick, WritesPinsThenThePwmUpdate) {
  struct Case {
    uint32_t status;
    bool running;
  };
  for (const Case c : {Case{SRbit_Running | SRbit_SyncEn, true}, Case{SRbit_TonEn, false}}) {
    tovane::host::reset();
    BRIDGE_CFG_OFF;
    SYNC_CFG_OFF;
    PWM_period = 700;
    PWM_deadtime = 60;
    SR_MaxOnTime = 480;
    SR_offDelay = 40;
    Status_register = c.status;
    CCU80->GCSS.set_raw(0);
    bus().clear_log();
    SysTick_Handler();
    ExpectedSequence expected;
    expected.read(&VADC_G0->RES[1]).read(&VADC_G0->RES[2]).read(&VADC_G0->RES[3]);
    if (c.running) {
      expected.rmw(&PORT0->IOCR4, 0x00008080u)
          .rmw(&PORT0->IOCR4, 0x0000a080u)
          .rmw(&PORT0->IOCR0, 0x80808080u)
          .rmw(&PORT0->IOCR0, 0x80a08080u)
          .rmw(&PORT0->IOCR4, 0x0000a080u)
          .rmw(&PORT0->IOCR4, 0x0000a098u)
          .rmw(&PORT0->IOCR0, 0x80a08080u)
          .rmw(&PORT0->IOCR0, 0x98a09898u);
    } else {
      expected.rmw(&PORT0->OUT, 0u)
          .rmw(&PORT0->IOCR4, 0x00008080u)
          .rmw(&PORT0->IOCR4, 0x00008080u)
          .rmw(&PORT0->IOCR0, 0x80808080u)
          .rmw(&PORT0->IOCR0, 0x80808080u)
          .rmw(&PORT0->OUT, 0u)
          .rmw(&PORT0->IOCR4, 0x00008080u)
          .rmw(&PORT0->IOCR4, 0x00008080u)
          .rmw(&PORT0->IOCR0, 0x80808080u)
          .rmw(&PORT0->IOCR0, 0x80808080u);
    }
    const bool ton = (c.status & SRbit_TonEn) != 0u;
    expected.write(&CCU80_CC80->PRS, 700)
        .write(&CCU80_CC80->CR1S, 350)
        .write(&HRPWM0_HRC0->SDCR, 60)
        .write(&HRPWM0_HRC0->SDCF, 60)
        .write(&CCU80_CC81->PRS, 700)
        .write(&CCU80_CC82->PRS, 700)
        .write(&CCU80_CC81->CR1S, ton ? 80 : 60)
        .write(&CCU80_CC81->CR2S, ton ? 350 : 310)
        .write(&CCU80_CC82->CR1S, ton ? 430 : 410)
        .write(&CCU80_CC82->CR2S, ton ? 700 : 660)
        .write(&CCU80_CC83->PRS, 700)
        .write(&CCU80_CC83->CR1S, 72)
        .rmw(&CCU80->GCSS, 0x1111u);
    EXPECT_EQ(expected.mismatch(bus().log()), "") << "status " << c.status;
  }
}

}  // namespace
