// The chip model itself: access log, expected-sequence fake, reset of the
// firmware's state, and interrupt delivery by priority with hold-offs.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "firmware_test.h"

namespace {

using tovane::host::Access;
using tovane::host::ExpectedSequence;
using tovane::host::interrupts;

class ChipModel : public FirmwareTest {};

TEST_F(ChipModel, LogsReadModifyWriteAsReadThenWrite) {
  PORT0->IOCR4 = 0x12u;
  PORT0->IOCR4 |= 0x80u;
  const uint32_t value = PORT0->IOCR4;
  EXPECT_EQ(value, 0x92u);
  const auto& log = bus().log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].kind, Access::Write);
  EXPECT_EQ(log[1].kind, Access::Read);
  EXPECT_EQ(log[1].value, 0x12u);
  EXPECT_EQ(log[2].kind, Access::Write);
  EXPECT_EQ(log[2].value, 0x92u);
  EXPECT_EQ(tovane::host::describe(log[2].cell), "PORT0+0x014");
}

TEST_F(ChipModel, PeripheralHooksSeeWritesAndRefreshReads) {
  std::vector<uint32_t> seen;
  bus().on_write(&CCU80->GCSS, [&seen](uint32_t v) { seen.push_back(v); });
  int conversions = 0;
  bus().on_read(&VADC_G0->RES[0], [&conversions] { VADC_G0->RES[0].set_raw(100u + static_cast<uint32_t>(conversions++)); });
  CCU80->GCSS |= 0x1111u;
  EXPECT_EQ(seen, std::vector<uint32_t>{0x1111u});
  EXPECT_EQ(static_cast<uint32_t>(VADC_G0->RES[0]), 100u);
  EXPECT_EQ(static_cast<uint32_t>(VADC_G0->RES[0]), 101u);
}

// A small lambda is held in a cell's slot only as its first hook; any order
// of small and owning hooks runs as added, and a hook may watch another cell.
TEST_F(ChipModel, HooksOfACellRunInTheOrderAddedWhateverTheirKind) {
  std::vector<std::string> seen;
  auto owned = std::make_shared<std::string>("owning");  // not held in place
  bus().on_write(&CCU80->GCSS, [&seen, owned](uint32_t) { seen.push_back("1 " + *owned); });
  bus().on_write(&CCU80->GCSS, [&seen](uint32_t) { seen.push_back("2 small"); });
  bus().on_write(&CCU80->GCSC, [&seen](uint32_t) { seen.push_back("3 small"); });
  bus().on_write(&CCU80->GCSC, [&seen, owned](uint32_t) { seen.push_back("4 " + *owned); });
  bus().on_write(&CCU80->GCSC, [&seen](uint32_t) {
    seen.push_back("5 small");
    bus().on_read(&VADC_G0->RES[5], [&seen] { seen.push_back("6 added while running"); });
  });
  for (bool recording : {true, false}) {
    bus().set_recording(recording);
    seen.clear();
    CCU80->GCSS = 1u;
    CCU80->GCSC = 1u;
    (void)static_cast<uint32_t>(VADC_G0->RES[5]);
    const std::vector<std::string> expected = {"1 owning", "2 small", "3 small", "4 owning", "5 small",
                                               "6 added while running"};
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + std::min<size_t>(seen.size(), 6)), expected)
        << (recording ? "recorded" : "quiet");
  }
}

// Whether a hook may watch a cell is marked by the cell's place in the
// peripheral blocks, or by its address elsewhere: a quiet access must reach
// the hooks of a cell at either end of every block, core blocks and a cell of
// no block alike.
TEST_F(ChipModel, QuietAccessesReachTheHooksOfAnyWatchedCell) {
  bus().set_recording(false);
  tovane::host::Reg<uint32_t> own_cell;
  std::vector<void*> cells = {&own_cell};
  for (const tovane::host::Block& b : tovane::host::all_blocks()) {
    cells.push_back(b.base);
    cells.push_back(static_cast<char*>(b.base) + (b.size - 4u) / 4u * 4u);
  }
  for (void* cell : cells) {
    const std::string name = tovane::host::describe(cell);
    unsigned writes = 0, reads = 0;
    bus().on_write(cell, [&writes](uint32_t) { ++writes; });
    bus().on_read(cell, [&reads] { ++reads; });
    bus().write(cell, 4, bus().read(cell, 4));
    EXPECT_EQ(writes, 1u) << name;
    EXPECT_EQ(reads, 1u) << name;
    bus().reset();  // the counters go out of scope
    bus().set_recording(false);
  }
}

TEST_F(ChipModel, ExpectedSequenceReportsEveryKindOfDeviation) {
  auto make = [] {
    ExpectedSequence s;
    s.write(&PORT1->OUT, 1u).rmw(&PORT1->IOCR0, 0x80u).read(&PORT1->IN);
    return s;
  };
  struct Case {
    const char* what;
    void (*run)();
    const char* expect;  // substring of the report, "" for a match
  };
  const Case cases[] = {
      {"exact", [] { PORT1->OUT = 1u; PORT1->IOCR0 |= 0x80u; (void)static_cast<uint32_t>(PORT1->IN); }, ""},
      {"missing", [] { PORT1->OUT = 1u; }, "missing step 1"},
      {"extra", [] { PORT1->OUT = 1u; PORT1->IOCR0 |= 0x80u; (void)static_cast<uint32_t>(PORT1->IN); PORT1->OUT = 0u; }, "extra write"},
      {"order", [] { PORT1->IOCR0 |= 0x80u; PORT1->OUT = 1u; }, "expected step 0"},
      {"value", [] { PORT1->OUT = 2u; }, "expected step 0"},
      {"plain store", [] { PORT1->OUT = 1u; PORT1->IOCR0 = 0x80u; }, "read-modify-write"},
      {"read missing", [] { PORT1->OUT = 1u; PORT1->IOCR0 |= 0x80u; }, "missing step 2"},
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    c.run();
    const std::string report = make().mismatch(bus().log());
    if (std::string(c.expect).empty()) {
      EXPECT_EQ(report, "") << c.what;
    } else {
      EXPECT_NE(report.find(c.expect), std::string::npos) << c.what << ": " << report;
    }
  }
}

TEST_F(ChipModel, ResetRestoresEveryGlobalAndRegister) {
  Status_register = 0x62u;
  PWM_period = 777;
  RTs05_AftSt = 3u;
  Toff_delay_tab[12][4] = 219u;
  TxBuffer[31] = 'x';
  SystemCoreClock = 1u;
  PORT0->OUT = 0xFFu;
  tovane::host::reset();
  EXPECT_EQ(Status_register, 0u);
  EXPECT_EQ(PWM_period, 320);
  EXPECT_EQ(PWM_deadtime, 160);
  EXPECT_EQ(SR_offDelay, 40);
  EXPECT_EQ(RTs05_AftSt, 20u);
  EXPECT_EQ(Toff_delay_tab[12][4], 0u);
  EXPECT_EQ(TxBuffer[31], 0u);
  EXPECT_EQ(SystemCoreClock, 80000000u);
  EXPECT_EQ(PORT0->OUT.raw(), 0u);
  EXPECT_TRUE(bus().log().empty());
}

// Handlers that note when they run, installed in place of the firmware's.
std::vector<std::string> order;
void tick() { order.push_back("tick"); }
void conversion() {
  order.push_back("conversion");
}
void conversion_raising_tick() {
  order.push_back("conversion");
  interrupts().raise(SysTick_IRQn);  // less urgent: must wait for this one
  order.push_back("conversion end");
}
void tick_raising_conversion() {
  order.push_back("tick");
  interrupts().raise(VADC0_G0_0_IRQn);  // more urgent: preempts at once
  order.push_back("tick end");
}

class Interrupts : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    order.clear();
    (void)SysTick_Config(2666u);
    NVIC_SetPriority(VADC0_G0_0_IRQn, 15u);
    NVIC_EnableIRQ(VADC0_G0_0_IRQn);
  }
};

TEST_F(Interrupts, MoreUrgentPreemptsLessUrgentWaits) {
  interrupts().set_handler(SysTick_IRQn, tick_raising_conversion);
  interrupts().set_handler(VADC0_G0_0_IRQn, conversion);
  interrupts().raise(SysTick_IRQn);
  EXPECT_EQ(order, (std::vector<std::string>{"tick", "conversion", "tick end"}));

  order.clear();
  interrupts().set_handler(SysTick_IRQn, tick);
  interrupts().set_handler(VADC0_G0_0_IRQn, conversion_raising_tick);
  interrupts().raise(VADC0_G0_0_IRQn);
  EXPECT_EQ(order, (std::vector<std::string>{"conversion", "conversion end", "tick"}));
}

TEST_F(Interrupts, HoldOffDelaysOnlyThePrioritiesItNames) {
  interrupts().set_handler(SysTick_IRQn, tick);
  interrupts().set_handler(VADC0_G0_0_IRQn, conversion);

  const uint32_t held = HoldOff_Begin(PRIO_CONTROL_TICK);
  interrupts().raise(SysTick_IRQn);
  interrupts().raise(VADC0_G0_0_IRQn);
  EXPECT_EQ(order, std::vector<std::string>{"conversion"}) << "the tick waits, the conversion interrupt does not";
  HoldOff_End(held);
  EXPECT_EQ(order, (std::vector<std::string>{"conversion", "tick"}));

  order.clear();
  const uint32_t outer = HoldOff_Begin(PRIO_CONVERSION_IRQ);
  const uint32_t inner = HoldOff_Begin(PRIO_CONTROL_TICK);  // nested: must not lower the mask
  interrupts().raise(VADC0_G0_0_IRQn);
  HoldOff_End(inner);
  EXPECT_TRUE(order.empty());
  HoldOff_End(outer);
  EXPECT_EQ(order, std::vector<std::string>{"conversion"});
}

TEST_F(Interrupts, DisabledInterruptStaysPending) {
  interrupts().set_handler(USIC0_0_IRQn, tick);
  interrupts().raise(USIC0_0_IRQn);
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(interrupts().pending(USIC0_0_IRQn));
  NVIC_SetPriority(USIC0_0_IRQn, 30u);
  NVIC_EnableIRQ(USIC0_0_IRQn);
  interrupts().dispatch();
  EXPECT_EQ(order, std::vector<std::string>{"tick"});
  EXPECT_EQ(NVIC->IP[84].raw(), 120u);
}

TEST_F(Interrupts, SysTickModelRaisesTheTickEveryReloadPlusOneClocks) {
  int ticks = 0;
  static int* counter;
  counter = &ticks;
  interrupts().set_handler(SysTick_IRQn, [] { ++*counter; });
  tovane::host::SysTickModel systick;
  tovane::host::kernel().add(&systick);
  (void)SysTick_Config(2666u);  // enabled at time 0: ticks at 2666, 5332, ...
  tovane::host::kernel().run_until(2665u);
  EXPECT_EQ(ticks, 0);
  tovane::host::kernel().run_until(3u * 2666u);
  EXPECT_EQ(ticks, 3);
  SysTick->CTRL = 0u;
  tovane::host::kernel().run_until(10u * 2666u);
  EXPECT_EQ(ticks, 3) << "stopped";
  // A reset of the registers (no bus write) stops it too, instead of ticking
  // on every clock with a zero reload.
  (void)SysTick_Config(2666u);
  tovane::host::kernel().run_until(12u * 2666u);
  const int before_reset = ticks;
  tovane::host::reset_registers();
  tovane::host::kernel().run_until(20u * 2666u);
  EXPECT_EQ(ticks, before_reset);
}

}  // namespace
