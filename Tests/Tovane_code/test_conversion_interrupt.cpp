// The conversion interrupt: capacitive-mode count, fast over-current trip, and
// a trip arriving at any point of a control tick, which the tick never undoes.
#include <cstdint>

#include "Tovane_isr.h"
#include "firmware_test.h"

using tovane::host::Access;
using tovane::host::ExpectedSequence;
using tovane::host::interrupts;

namespace {

class ConversionInterrupt : public FirmwareTest {
 protected:
  static void set_capmode_sample(uint32_t v) { VADC_G0->RES[0].set_raw(v); }
  static void set_iin(uint32_t v) { VADC_G0->RES[1].set_raw(v); }

  void expect_pins_passive() {
    for (unsigned p : {0u, 1u, 2u, 3u, 4u, 5u}) EXPECT_EQ(pin(p), 0x10u) << "P0." << p;
    EXPECT_EQ(PORT0->OUT.raw() & 0x3Fu, 0u);
  }
};

TEST_F(ConversionInterrupt, CountsCapacitiveSamplesFlooredAtZero) {
  struct Case {
    uint32_t result;
    int32_t before, after;
  };
  const Case cases[] = {
      {62, 5, 4},  {63, 5, 6},  {0, 0, 0},   {62, 0, 0},  {62, 1, 0},  {1023, 0, 1},
      {0xFFFFu, 10, 11},                                   // no upper bound here
      {0x803F0000u | 62u, 5, 4}, {0xFFFF0000u | 63u, 0, 1},  // fields above the result are ignored
  };
  for (const auto& c : cases) {
    CapMode_counter = c.before;
    set_capmode_sample(c.result);
    VADC0_G0_0_IRQHandler();
    EXPECT_EQ(CapMode_counter, c.after) << "result 0x" << std::hex << c.result << std::dec << " from " << c.before;
  }
}

// Between two ticks the count may pass the limit; the next tick bounds it and
// judges (fault only under external control at 80 kHz or below).
TEST_F(ConversionInterrupt, ElevenSamplesThenTheTickBoundsTheCount) {
  for (uint32_t status : {SRbit_ExtCtrl, 0u}) {
    tovane::host::reset();
    Status_register = status;
    VADC_G0->RES[3].set_raw(1979);  // command 7998
    set_capmode_sample(63);
    for (int i = 0; i < 11; ++i) VADC0_G0_0_IRQHandler();
    EXPECT_EQ(CapMode_counter, 11);
    SysTick_Handler();
    EXPECT_EQ(CapMode_counter, 10);
    EXPECT_EQ(Fault_register, status != 0u ? FRbit_CapMode : 0u);
    // Ten clean samples bring the verdict back down.
    set_capmode_sample(0);
    for (int i = 0; i < 10; ++i) VADC0_G0_0_IRQHandler();
    SysTick_Handler();
    EXPECT_EQ(Fault_register, 0u);
  }
}

TEST_F(ConversionInterrupt, OverCurrentTripOnRawLevels) {
  struct Case {
    int32_t fuse_low;
    uint32_t result;
    bool trips;
  };
  const Case cases[] = {
      {1, 2029, false}, {1, 2030, true}, {0, 3434, false}, {0, 3435, true},
      {0, 0xFFFFu, true}, {0, 0x00FF0000u | 3434u, false},  // only the 16-bit result counts
      {1, 0xFFFF0000u | 2029u, false}, {1, 0x80000000u | 2030u, true},
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    BRIDGE_CFG_ON;
    SYNC_CFG_ON;
    Iin_fuse_low = c.fuse_low;
    Status_register = 0xFFu;
    Fault_register = FRbit_CapMode;
    set_iin(c.result);
    bus().clear_log();
    VADC0_G0_0_IRQHandler();
    SCOPED_TRACE(testing::Message() << "fuse_low " << c.fuse_low << " result " << c.result);
    if (c.trips) {
      EXPECT_EQ(Status_register, 0xFFu & ~SRbit_FaultStop);
      EXPECT_EQ(Fault_register, FRbit_CapMode | FRbit_OverCurr);
      expect_pins_passive();
      // The two result reads, then BRIDGE_CFG_OFF and SYNC_CFG_OFF, and nothing else written.
      ExpectedSequence expected;
      expected.read(&VADC_G0->RES[0])
          .read(&VADC_G0->RES[1])
          .rmw(&PORT0->OUT, 0u)
          .rmw(&PORT0->IOCR4, 0x00008098u)
          .rmw(&PORT0->IOCR4, 0x00008098u)
          .rmw(&PORT0->IOCR0, 0x98809898u)
          .rmw(&PORT0->IOCR0, 0x98809898u)
          .rmw(&PORT0->OUT, 0u)
          .rmw(&PORT0->IOCR4, 0x00008080u)
          .rmw(&PORT0->IOCR4, 0x00008080u)
          .rmw(&PORT0->IOCR0, 0x80808080u)
          .rmw(&PORT0->IOCR0, 0x80808080u);
      EXPECT_EQ(expected.mismatch(bus().log()), "");
    } else {
      // Below the level it never sets run bits, clears faults or touches a pin.
      EXPECT_EQ(Status_register, 0xFFu);
      EXPECT_EQ(Fault_register, FRbit_CapMode);
      EXPECT_TRUE(bus().writes().empty());
    }
  }
}

TEST_F(ConversionInterrupt, TripWhileStoppedStillLatchesAndReappliesPassivePins) {
  BRIDGE_CFG_ON;  // as if something had left the pins on
  SYNC_CFG_ON;
  PORT0->OUT.set_raw(0x3Fu);
  set_iin(4000);
  VADC0_G0_0_IRQHandler();
  EXPECT_EQ(Fault_register, FRbit_OverCurr);
  EXPECT_EQ(Status_register, 0u);
  expect_pins_passive();
}

// The tick holds this interrupt off from its status snapshot through its pin
// operations. A trip raised before any register access of a tick (k = 0, 1,
// ...), or after the tick, must end with passive pins: before the snapshot the
// tick sees the cleared run bits; inside the pin section the trip waits for
// the hold-off to end; after it, the trip's passive state stands.
TEST_F(ConversionInterrupt, TripAtAnyPointOfATickIsNeverUndone) {
  auto prepare = [] {
    tovane::host::reset();
    NVIC_SetPriority(VADC0_G0_0_IRQn, PRIO_CONVERSION_IRQ);
    NVIC_EnableIRQ(VADC0_G0_0_IRQn);
    BRIDGE_CFG_OFF;
    SYNC_CFG_OFF;
    Status_register = SRbit_AftSt | SRbit_RunReq | SRbit_Running | SRbit_SyncEn | SRbit_ExtCtrl;
    VADC_G0->RES[3].set_raw(1500);
    VADC_G0->RES[1].set_raw(100);  // the tick itself sees a small current
  };

  prepare();
  uint64_t accesses = 0;
  bus().set_point_hook([&](const Access&) { ++accesses; });
  SysTick_Handler();
  bus().set_point_hook(nullptr);
  ASSERT_GE(accesses, 3u + 16u + 14u) << "three result reads, two pin operations, the PWM update";
  for (unsigned p : {0u, 1u, 3u, 4u}) ASSERT_EQ(pin(p), 0x13u) << "without a trip the tick switches all on";

  for (uint64_t k = 0; k <= accesses; ++k) {
    prepare();
    uint64_t index = 0;
    bool raised = false;
    auto trip = [&raised] {
      raised = true;
      VADC_G0->RES[1].set_raw(3435);  // over the interrupt's level, under the tick's
      interrupts().raise(VADC0_G0_0_IRQn);
    };
    bus().set_point_hook([&](const Access&) {
      if (!raised && index++ == k) trip();
    });
    SysTick_Handler();
    if (!raised) trip();  // k == accesses: right after the tick
    bus().set_point_hook(nullptr);

    SCOPED_TRACE(testing::Message() << "trip before access " << k << " of " << accesses);
    EXPECT_EQ(interrupts().runs(VADC0_G0_0_IRQn), 1u);
    EXPECT_FALSE(interrupts().pending(VADC0_G0_0_IRQn));
    EXPECT_EQ(Fault_register & FRbit_OverCurr, FRbit_OverCurr);
    EXPECT_EQ(Status_register & SRbit_FaultStop, 0u);
    expect_pins_passive();
    VADC_G0->RES[1].set_raw(100);
    SysTick_Handler();
    expect_pins_passive();
  }
}

}  // namespace
