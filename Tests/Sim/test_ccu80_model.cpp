// The PWM unit in time: global start, periods, shadow transfers, the timing of
// the gate signals within a period, the ADC trigger, and the pins.
#include <functional>
#include <utility>
#include <vector>

#include "ccu80_model.h"
#include "chip_setup.h"
#include "firmware_test.h"

namespace {

using tovane::host::Ccu80Model;
using tovane::host::Cycles;
using tovane::host::kernel;
using namespace tovane::host;

class Ccu80 : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    ccu = std::make_unique<Ccu80Model>();
    kernel().add(ccu.get());
    ccu->set_service_request_listener([this](unsigned line, Cycles t) { requests.push_back({line, t}); });
    tovane::test::configure_pwm();
  }
  void start_at(Cycles t) {
    kernel().run_until(t);
    tovane::test::global_start();
  }
  // Period, dead time and rectifier instants as the control tick loads them.
  static void load(int per, int dt, int sr1on, int sr1off, int sr2on, int sr2off) {
    CHANGE_PWM_REGISTERS(per, dt, sr1on, sr1off, sr2on, sr2off);
  }

  // Every value an edge table rests on, changed alone from the loads
  // load(700, 60, 60, 310, 410, 660).
  struct Change {
    const char* what;
    std::function<void()> write;
  };
  static std::vector<Change> key_changes() {
    return {
        {"period", [] { load(702, 60, 60, 310, 410, 660); }},
        {"dead time after the rise", [] { HRPWM0_HRC0->SDCR = 62u; }},
        {"dead time after the fall", [] { HRPWM0_HRC0->SDCF = 62u; }},
        {"SR1 on", [] { load(700, 60, 62, 310, 410, 660); }},
        {"SR1 off", [] { load(700, 60, 60, 312, 410, 660); }},
        {"SR2 on", [] { load(700, 60, 60, 310, 412, 660); }},
        {"SR2 off", [] { load(700, 60, 60, 310, 410, 662); }},
        {"SR2 passive level, set behind the bus", [] { CCU80_CC82->PSL.set_raw(1u); }},
    };
  }

  struct Request {
    unsigned line;
    Cycles at;
    bool operator==(const Request&) const = default;
  };
  std::unique_ptr<Ccu80Model> ccu;
  std::vector<Request> requests;
};

TEST_F(Ccu80, NothingCountsBeforeTheGlobalStartThenAllSlicesRunInPhase) {
  kernel().run_until(5000);
  EXPECT_TRUE(requests.empty());
  for (unsigned n = 0; n < 4; ++n) EXPECT_FALSE(ccu->running(n));
  EXPECT_EQ(ccu->signals_at(5000), kSlice3Out) << "only slice 3's passive-high output";

  start_at(10000);
  for (unsigned n = 0; n < 4; ++n) {
    EXPECT_TRUE(ccu->running(n));
    EXPECT_EQ(ccu->period_start(n), 10000u);
    EXPECT_EQ(CCU80_CC80->PR.raw(), 320u) << "the start performs the pending transfer";
  }
  EXPECT_EQ(CCU80_CC83->CR1.raw(), 32u);
  EXPECT_EQ(HRPWM0_HRC0->DCR.raw(), 20u);
  kernel().run_until(10000 + 3 * 321);
  // 321 clocks per period; slice 3's compare at 32 pulses line 3 once a period.
  const std::vector<Request> expected = {{3, 10032}, {3, 10353}, {3, 10674}};
  EXPECT_EQ(requests, expected);
  EXPECT_EQ(ccu->period_start(0), 10000u + 3 * 321);
  EXPECT_EQ(ccu->period_start(3), ccu->period_start(0));
}

TEST_F(Ccu80, StartNeedsTheSliceOutOfIdleAndStartedByTheGlobalSignal) {
  CCU80_CC82->CMC = 0u;  // slice 2 not started by event 0
  CCU80->GIDLS = 0x2u;   // slice 1 back to idle
  start_at(0);
  EXPECT_TRUE(ccu->running(0));
  EXPECT_FALSE(ccu->running(1));
  EXPECT_FALSE(ccu->running(2));
  EXPECT_TRUE(ccu->running(3));
}

TEST_F(Ccu80, ShadowValuesTakeEffectOnlyAtThePeriodEndAfterARequest) {
  start_at(0);
  kernel().run_until(100);
  CCU80_CC80->PRS = 700u;  // written, not requested
  kernel().run_until(321 + 100);
  EXPECT_EQ(CCU80_CC80->PR.raw(), 320u);
  EXPECT_EQ(ccu->period_start(0), 321u);

  load(700, 60, 60, 310, 410, 660);  // requests the transfer of all four slices
  EXPECT_EQ(CCU80_CC80->PR.raw(), 320u) << "shadow only until the period ends";
  EXPECT_EQ(HRPWM0_HRC0->DCR.raw(), 20u);
  kernel().run_until(642);
  EXPECT_EQ(CCU80_CC80->PR.raw(), 700u);
  EXPECT_EQ(CCU80_CC80->CR1.raw(), 350u);
  EXPECT_EQ(CCU80_CC81->CR2.raw(), 310u);
  EXPECT_EQ(CCU80_CC83->CR1.raw(), 72u);
  EXPECT_EQ(HRPWM0_HRC0->DCR.raw(), 60u) << "the dead time follows slice 0's transfer";
  EXPECT_EQ(HRPWM0_HRC0->DCF.raw(), 60u);
  EXPECT_EQ(CCU80->GCST.raw() & 0x1111u, 0u) << "requests consumed";
  kernel().run_until(642 + 701);
  EXPECT_EQ(ccu->period_start(0), 642u + 701u) << "a period of PR + 1 clocks";
  EXPECT_EQ(requests.back().at, 642u + 72u);
}

TEST_F(Ccu80, GateSignalsWithinOnePeriod) {
  start_at(0);
  load(700, 60, 60, 310, 410, 660);
  kernel().run_until(321);
  const Cycles p = 321;  // start of the period with the new values
  struct Row {
    Cycles offset;
    uint32_t signals;
  };
  const Row rows[] = {
      {0, kSlice3Out},  // dead time: both gates off
      {59, kSlice3Out},
      {60, kBridgeFirstHalf | kSlice1Out | kSlice3Out},  // high gate and SR1 on at dt
      {71, kBridgeFirstHalf | kSlice1Out | kSlice3Out},
      {72, kBridgeFirstHalf | kSlice1Out},  // ADC mark falls at dt + 12
      {309, kBridgeFirstHalf | kSlice1Out},
      {310, kBridgeFirstHalf},  // SR1 off
      {349, kBridgeFirstHalf},
      {350, 0},  // half period: dead time
      {409, 0},
      {410, kBridgeSecondHalf | kSlice2Out},  // low gate and SR2 on at half + dt
      {659, kBridgeSecondHalf | kSlice2Out},
      {660, kBridgeSecondHalf},
      {700, kBridgeSecondHalf},  // last count of the period
  };
  for (const Row& r : rows) EXPECT_EQ(ccu->signals_at(p + r.offset), r.signals) << "offset " << r.offset;

  std::vector<Cycles> edges;
  for (Cycles t = ccu->next_signal_change(p); t <= p + 701; t = ccu->next_signal_change(t)) edges.push_back(t - p);
  const std::vector<Cycles> expected = {60, 72, 310, 350, 410, 660, 701};
  EXPECT_EQ(edges, expected);
}

TEST_F(Ccu80, RectifierCompareEdgeCases) {
  start_at(0);
  // A zero-length pulse (rising = falling) never turns SR1 on; a negative
  // instant reaches the 16-bit field as a value beyond the period and never
  // matches, so SR2 keeps the state it ended the previous period with (off).
  load(400, 20, 100, 100, -40, -40);
  kernel().run_until(321);
  for (Cycles o = 0; o <= 400; o += 10) {
    EXPECT_EQ(ccu->signals_at(321 + o) & (kSlice1Out | kSlice2Out), 0u) << "offset " << o;
  }
  EXPECT_EQ(CCU80_CC82->CR1.raw(), 0xFFD8u);
}

TEST_F(Ccu80, PinsFollowTheirConfiguration) {
  start_at(0);
  load(700, 60, 60, 310, 410, 660);
  kernel().run_until(321);
  const Cycles in_first_half = 321 + 100, in_second_half = 321 + 500;
  const uint32_t power_pins = kPinHighGate | kPinLowGate | kPinsSr1 | kPinsSr2;

  EXPECT_EQ(ccu->pins_at(in_first_half) & power_pins, 0u) << "pins in their reset state (inputs) read low";
  EXPECT_EQ(ccu->pins_at(321 + 10) & kPinAdcMark, kPinAdcMark) << "P0.6 carries slice 3 (high until dt + 12)";

  BRIDGE_CFG_ON;
  SYNC_CFG_ON;
  EXPECT_EQ(ccu->pins_at(in_first_half) & power_pins, kPinHighGate | kPinsSr1);
  EXPECT_EQ(ccu->pins_at(in_second_half) & power_pins, kPinLowGate | kPinsSr2);

  SYNC_CFG_OFF;
  EXPECT_EQ(ccu->pins_at(in_first_half) & power_pins, kPinHighGate);
  BRIDGE_CFG_OFF;
  EXPECT_EQ(ccu->pins_at(in_first_half) & power_pins, 0u);
  EXPECT_EQ(ccu->pins_at(in_second_half) & power_pins, 0u);

  PORT0->OUT = 0x24u;  // a passive (general-purpose) pin drives its latch
  EXPECT_EQ(ccu->pins_at(in_second_half) & power_pins, kPinHighGate | kPinLowGate);
  PORT0->IOCR4 = (PORT0->IOCR4.raw() & ~0xF800u) | (0x12u << 11);  // P0.5 on an alternate the board leaves open
  EXPECT_EQ(ccu->pins_at(in_second_half) & kPinHighGate, 0u);
}

TEST_F(Ccu80, ListenerSeesTheOldPinsBeforeEachChange) {
  start_at(0);
  BRIDGE_CFG_ON;
  std::vector<uint32_t> seen;
  ccu->set_change_listener([this, &seen](Cycles t) { seen.push_back(ccu->pins_at(t) & (kPinHighGate | kPinLowGate)); });
  kernel().run_until(100);  // inside the first half, the high gate is on
  seen.clear();
  BRIDGE_CFG_OFF;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), kPinHighGate) << "the first notice comes before the pins change";
  EXPECT_EQ(seen.back(), 0u);
  seen.clear();
  kernel().run_until(400);
  EXPECT_EQ(seen.size(), 1u) << "one notice at the period end";
}

TEST_F(Ccu80, WritesThatLeaveThePowerPinsAloneAreNoChange) {
  start_at(0);
  BRIDGE_CFG_ON;
  unsigned notices = 0;
  ccu->set_change_listener([&notices](Cycles) { ++notices; });
  kernel().run_until(100);
  PORT0->OUT |= 0x80u;  // P0.7, not a power-stage pin
  PORT0->OUT |= 0x20u;  // P0.5's latch, while P0.5 follows its timer
  EXPECT_EQ(notices, 0u);
  EXPECT_EQ(ccu->pins_at(100) & kPinHighGate, kPinHighGate);
  BRIDGE_CFG_OFF;
  EXPECT_GT(notices, 0u);
  EXPECT_EQ(ccu->pins_at(100) & (kPinHighGate | kPinLowGate), 0u);
}

// The exact plant is split only where a power-stage pin changes: the edges
// of P0.6 and of slices whose pins are not connected are passed over, the
// period end always ends the answer (the next period is not known yet), and
// with no power pin on a timer there is no change at all.
TEST_F(Ccu80, NextChangeOfTheAskedPinsOnly) {
  start_at(0);
  load(700, 60, 60, 310, 410, 660);
  kernel().run_until(321);
  const Cycles p = 321;
  const uint32_t power_pins = kPinHighGate | kPinLowGate | kPinsSr1 | kPinsSr2;
  EXPECT_EQ(ccu->next_pin_change(p, power_pins), tovane::host::kNever) << "no power pin on a timer";

  BRIDGE_CFG_ON;
  std::vector<Cycles> edges;
  for (Cycles t = p; t < p + 701; t = ccu->next_pin_change(t, power_pins)) edges.push_back(t - p);
  EXPECT_EQ(edges, (std::vector<Cycles>{0, 60, 350, 410})) << "the rectifier and P0.6 edges pass";
  EXPECT_EQ(ccu->next_pin_change(p + 410, power_pins), p + 701) << "the period end";

  SYNC_CFG_ON;
  edges.clear();
  for (Cycles t = p; t < p + 701; t = ccu->next_pin_change(t, power_pins)) edges.push_back(t - p);
  EXPECT_EQ(edges, (std::vector<Cycles>{0, 60, 310, 350, 410, 660}));
}

// Periods that repeat one another reuse the edge table moved in time; new
// compare values make a new one.
TEST_F(Ccu80, RepeatedPeriodsGiveTheSameEdgesLater) {
  start_at(0);
  load(700, 60, 60, 310, 410, 660);
  kernel().run_until(321);
  auto offsets = [this](Cycles p) {
    std::vector<Cycles> edges;
    for (Cycles t = ccu->next_signal_change(p); t <= p + 701; t = ccu->next_signal_change(t)) edges.push_back(t - p);
    return edges;
  };
  const std::vector<Cycles> first = offsets(321);
  kernel().run_until(321 + 3 * 701);
  EXPECT_EQ(offsets(321 + 3 * 701), first);
  load(600, 40, 40, 250, 340, 560);
  kernel().run_until(321 + 4 * 701);
  EXPECT_EQ(offsets(321 + 4 * 701), (std::vector<Cycles>{40, 52, 250, 300, 340, 560, 601}));
}

// A period that repeats the last one's values reuses its edge table; every
// value the table rests on, changed alone for the next period, must give that
// period edges of its own (the signals, edge by edge, as at a fresh start).
TEST_F(Ccu80, EveryValueOfAPeriodChangedAloneGivesItsOwnEdges) {
  const std::vector<Change> changes = key_changes();
  // Offsets and signals of every edge of the period starting at p.
  auto edges = [this](Cycles p) {
    std::vector<std::pair<Cycles, uint32_t>> out;
    for (Cycles t = p; t < p + 702; t = ccu->next_signal_change(t)) out.emplace_back(t - p, ccu->signals_at(t));
    return out;
  };
  // Period 320 until 321, then three periods of 701 clocks, the edges of
  // each; `change` is written with the loads of the given one (0: the first).
  auto run = [&](std::size_t change, int changed_period) {
    FirmwareTest::SetUp();
    ccu = std::make_unique<Ccu80Model>();
    kernel().add(ccu.get());
    tovane::test::configure_pwm();
    start_at(0);
    std::vector<std::vector<std::pair<Cycles, uint32_t>>> periods;
    for (int period = 0; period < 3; ++period) {
      load(700, 60, 60, 310, 410, 660);
      if (period == changed_period) changes[change].write();
      const Cycles start = 321 + static_cast<Cycles>(period) * 701;
      kernel().run_until(start);
      periods.push_back(edges(start));
    }
    return periods;
  };
  for (std::size_t k = 0; k < changes.size(); ++k) {
    SCOPED_TRACE(changes[k].what);
    const auto periods = run(k, 2);
    EXPECT_EQ(periods[1], periods[0]);
    EXPECT_NE(periods[2], periods[1]);
    EXPECT_EQ(periods[2], run(k, 0)[0]) << "as the first period with the change";
  }
}

// What is read from a table (the averaged plant's rectifier spans) may be
// kept while its number stays: a repeated period keeps it, new pin levels or
// compare values change it.
TEST_F(Ccu80, TableNumberChangesWithTheSignalsOrPinsOnly) {
  start_at(0);
  load(700, 60, 60, 310, 410, 660);
  BRIDGE_CFG_ON;
  SYNC_CFG_ON;
  kernel().run_until(321);
  const Ccu80Model::TableWindow first = ccu->table_window();
  EXPECT_EQ(first.from, 321u);
  EXPECT_EQ(first.to, 321u + 701u);
  kernel().run_until(321 + 3 * 701);
  const Ccu80Model::TableWindow later = ccu->table_window();
  EXPECT_EQ(later.table, first.table) << "moved in time only";
  EXPECT_EQ(later.from, 321u + 3 * 701u);
  SYNC_CFG_OFF;
  const Ccu80Model::TableWindow unsynced = ccu->table_window();
  EXPECT_NE(unsynced.table, later.table) << "the rectifier pins left their timers";
  load(600, 40, 40, 250, 340, 560);
  kernel().run_until(321 + 4 * 701);
  EXPECT_NE(ccu->table_window().table, unsynced.table) << "new compare values";
  EXPECT_EQ(ccu->table_window().to, 321u + 4 * 701u + 601u);
}

// The controller moves the period by a count or two and back: a table kept
// from an earlier period comes back with its edges, its pin levels and its
// own number, and every value a table rests on, changed alone, still gives a
// table of its own. Each case runs A, B, A, B after a start, and B alone
// after another start (its table built fresh).
TEST_F(Ccu80, TableThatComesBackIsTheOneBuiltFreshWithItsOwnNumber) {
  const std::vector<Change> changes = key_changes();
  const uint32_t power_pins = kPinHighGate | kPinLowGate | kPinsSr1 | kPinsSr2;
  struct Period {
    std::vector<std::pair<Cycles, uint32_t>> signals, pins;  // by offset in the period
    uint64_t table;
  };
  // The period that starts next, with the values for it written now.
  auto next_period = [&](bool changed, const Change& change) {
    load(700, 60, 60, 310, 410, 660);
    CCU80_CC82->PSL.set_raw(0u);
    if (changed) change.write();
    const Cycles p = ccu->period_start(0) + CCU80_CC80->PR.raw() + 1u;
    kernel().run_until(p);
    Period out;
    const Cycles end = p + CCU80_CC80->PR.raw() + 1u;
    for (Cycles t = p; t < end; t = ccu->next_signal_change(t)) out.signals.emplace_back(t - p, ccu->signals_at(t));
    for (Cycles t = p; t < end;) {
      const Ccu80Model::PinSpan span = ccu->pin_span(t, power_pins);
      out.pins.emplace_back(t - p, span.levels);
      t = span.until;
    }
    out.table = ccu->table_window().table;
    return out;
  };
  auto fresh = [&] {
    FirmwareTest::SetUp();
    ccu = std::make_unique<Ccu80Model>();
    kernel().add(ccu.get());
    tovane::test::configure_pwm();
    start_at(0);
    BRIDGE_CFG_ON;
    SYNC_CFG_ON;
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    fresh();
    const Period b_fresh = next_period(true, change);
    fresh();
    const Period a = next_period(false, change);
    const Period b = next_period(true, change);
    const Period a_again = next_period(false, change);
    const Period b_again = next_period(true, change);
    EXPECT_NE(b.signals, a.signals);
    EXPECT_EQ(b.signals, b_fresh.signals);
    EXPECT_EQ(b.pins, b_fresh.pins);
    EXPECT_NE(b.table, a.table);
    EXPECT_EQ(a_again.signals, a.signals);
    EXPECT_EQ(a_again.pins, a.pins);
    EXPECT_EQ(a_again.table, a.table) << "its own number back";
    EXPECT_EQ(b_again.signals, b.signals);
    EXPECT_EQ(b_again.pins, b.pins);
    EXPECT_EQ(b_again.table, b.table);
  }
}

// More keys than are kept, and a pin configuration changed in between: each
// period's table is the one built fresh for it; a table kept from before the
// change has the new pin levels and a number of its own.
TEST_F(Ccu80, KeptTablesFollowEvictionAndPinChanges) {
  start_at(0);
  BRIDGE_CFG_ON;
  SYNC_CFG_ON;
  const uint32_t power_pins = kPinHighGate | kPinLowGate | kPinsSr1 | kPinsSr2;
  // Pin levels from each change on, by offset, of the period starting next
  // with the period `per`, and its table number.
  auto period = [&](int per) {
    load(per, 60, 60, 310, 410, 660);
    const Cycles p = ccu->period_start(0) + CCU80_CC80->PR.raw() + 1u;
    kernel().run_until(p);
    std::vector<std::pair<Cycles, uint32_t>> pins;
    for (Cycles t = p; t < p + static_cast<Cycles>(per) + 1u;) {
      const Ccu80Model::PinSpan span = ccu->pin_span(t, power_pins);
      pins.emplace_back(t - p, span.levels);
      t = span.until;
    }
    return std::make_pair(pins, ccu->table_window().table);
  };
  std::vector<std::pair<std::vector<std::pair<Cycles, uint32_t>>, uint64_t>> seen;
  for (int per = 700; per < 712; ++per) seen.push_back(period(per));  // more than are kept
  for (int per = 711; per >= 700; --per) {
    const auto again = period(per);
    EXPECT_EQ(again.first, seen[static_cast<std::size_t>(per - 700)].first) << per;
  }
  const auto before = period(705);
  period(706);
  SYNC_CFG_OFF;
  const auto after = period(705);
  EXPECT_NE(after.second, before.second) << "new pin levels, new number";
  EXPECT_NE(after.first, before.first);
  SYNC_CFG_ON;
  EXPECT_EQ(period(705).first, before.first);
}

// pin_span() answers from a cursor into the edge table: asked where the last
// span ended, anywhere in the period in any order, and after a write that
// changes the pin levels mid-period, it gives the levels at t and the first
// instant after t at which one of the pins changes (at the latest the period
// end), as the pins read clock by clock.
TEST_F(Ccu80, PinSpansAskedInAnyOrderAreThePinsClockByClock) {
  start_at(0);
  BRIDGE_CFG_ON;
  SYNC_CFG_ON;
  load(700, 60, 60, 310, 410, 660);
  const Cycles p = 321;
  kernel().run_until(p);
  const Cycles end = p + 701;
  const uint32_t power_pins = kPinHighGate | kPinLowGate | kPinsSr1 | kPinsSr2;
  auto expect_span = [&](Cycles t, uint32_t pins) {
    const Ccu80Model::PinSpan span = ccu->pin_span(t, pins);
    const uint32_t levels = ccu->pins_at(t) & pins;
    Cycles until = t + 1;
    while (until < end && (ccu->pins_at(until) & pins) == levels) ++until;
    EXPECT_EQ(span.levels, levels) << "at " << t - p;
    EXPECT_EQ(span.until, until) << "at " << t - p;
  };
  auto follow_spans = [&](uint32_t pins) {
    for (Cycles t = p; t < end; t = ccu->pin_span(t, pins).until) expect_span(t, pins);
  };
  follow_spans(power_pins);
  for (const Cycles offset : {700u, 0u, 409u, 59u, 60u, 61u, 350u, 349u, 310u, 660u, 1u, 411u, 500u, 0u}) {
    expect_span(p + offset, power_pins);
  }
  follow_spans(kPinsSr2);
  expect_span(p + 100, power_pins);
  CCU80_CC82->PSL = 1u;  // SR2 passive high: its levels turn over at once
  expect_span(p + 100, power_pins);
  follow_spans(power_pins);
}

// A period end that restarts every slice together with nothing transferred
// moves the table in time without working out its key. What else the key
// rests on must still give each period its own edges: the state a slice
// carries into the period, a passive level set behind the bus, periods that
// no longer end together, a slice stopped mid-period.
TEST_F(Ccu80, ATableMovedInTimeFollowsWhatElseItRestsOn) {
  CCU80_CC81->CR1S = 100u;  // SR1 set at 100 and never cleared: on into the next period
  CCU80_CC81->CR2S = 400u;
  start_at(0);
  auto next_period = [this] {
    const Cycles p = ccu->period_start(0) + CCU80_CC80->PR.raw() + 1u;
    kernel().run_until(p);
    return p;
  };
  EXPECT_EQ(ccu->signals_at(50) & kSlice1Out, 0u) << "nothing carried into the first period";
  Cycles p = next_period();
  EXPECT_EQ(ccu->signals_at(p + 50) & kSlice1Out, kSlice1Out) << "carried into the second";

  p = next_period();
  const uint32_t before = ccu->signals_at(p + 200);
  CCU80_CC82->PSL.set_raw(1u);  // behind the bus: taken at the next period end
  p = next_period();
  EXPECT_EQ(ccu->signals_at(p + 200), before ^ kSlice2Out);

  EXPECT_EQ(ccu->signals_at(p + 5) & kSlice2Out, kSlice2Out);
  kernel().run_until(p + 10);
  CCU80->GIDLS = 4u;  // slice 2 stopped: at its passive level at once
  EXPECT_EQ(ccu->signals_at(p + 200) & kSlice2Out, kSlice2Out);

  CCU80_CC83->PRS = 999u;  // slice 3: 1000 clocks from the next period end, compare at 600
  CCU80_CC83->CR1S = 600u;
  CCU80->GCSS = 1u << 12;
  p = next_period();
  EXPECT_EQ(ccu->signals_at(p + 5) & kSlice3Out, kSlice3Out);
  p = next_period();  // slices 0 and 1 start again, slice 3 runs on: its compare in this window
  EXPECT_EQ(ccu->signals_at(p + 278) & kSlice3Out, kSlice3Out);
  EXPECT_EQ(ccu->signals_at(p + 279) & kSlice3Out, 0u);
}

// A listener that follows only the power-stage pins hears of period ends
// only while one of them is on a timer; configuration changes always.
TEST_F(Ccu80, PeriodEndsAnnouncedOnlyForPinsOnATimer) {
  start_at(0);
  unsigned notices = 0;
  ccu->set_change_listener([&notices](Cycles) { ++notices; });
  ccu->set_period_end_pins(kPinHighGate | kPinLowGate | kPinsSr1 | kPinsSr2);
  kernel().run_until(5 * 321);
  EXPECT_EQ(notices, 0u) << "only P0.6 follows a timer";
  BRIDGE_CFG_ON;
  EXPECT_GT(notices, 0u);
  notices = 0;
  kernel().run_until(8 * 321);
  EXPECT_EQ(notices, 3u);
}

TEST_F(Ccu80, PassiveLevelWrittenMidPeriodTakesEffectAtOnce) {
  start_at(0);
  kernel().run_until(200);
  EXPECT_EQ(ccu->signals_at(200) & kSlice3Out, 0u) << "slice 3 active after its compare: low";
  CCU80_CC83->PSL = 0u;  // active high from now on
  EXPECT_EQ(ccu->signals_at(200) & kSlice3Out, kSlice3Out);
  EXPECT_EQ(ccu->signals_at(10) & kSlice3Out, 0u);
}

// The match of a slice whose request is off is not followed period by period:
// turning the request on mid-period must bring it up to date, or the next
// event of another slice fires it at a match long past.
TEST_F(Ccu80, ARequestTurnedOnMidPeriodFiresAtThisPeriodsMatch) {
  CCU80_CC83->INTE = 0u;
  CCU80_CC83->PRS = 999u;  // slice 3: 1000 clocks, match at 600; the others 321
  CCU80_CC83->CR1S = 600u;
  CCU80->GCSS = 1u << 12;
  start_at(0);
  kernel().run_until(1010);
  EXPECT_TRUE(requests.empty());
  CCU80_CC83->INTE = 1u << 2;  // CMU1E, before this period's match at 1600
  kernel().run_until(2700);    // slice 0's period ends at 1284 come between
  const std::vector<Request> expected = {{3, 1600}, {3, 2600}};
  EXPECT_EQ(requests, expected);
}

}  // namespace
