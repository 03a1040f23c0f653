// Pin operations, PWM update and result reads on the register model.
#include <functional>

#include "firmware_test.h"

using tovane::host::Access;
using tovane::host::ExpectedSequence;

namespace {

// Snapshot of the three port registers these tests watch. The defaulted equality compares all
// three, so a difference in any one of them counts as a change of state.
struct PortState {
  uint32_t out, iocr0, iocr4;
  bool operator==(const PortState&) const = default;
};

PortState port0() { return {PORT0->OUT.raw(), PORT0->IOCR0.raw(), PORT0->IOCR4.raw()}; }

void set_port0(const PortState& s) {
  PORT0->OUT.set_raw(s.out);
  PORT0->IOCR0.set_raw(s.iocr0);
  PORT0->IOCR4.set_raw(s.iocr4);
}

struct Operation {
  const char* name;
  std::function<void()> apply;
};

// The order matters: the expect table in EachOperationSetsOnlyItsOwnPinsAndIsIdempotent is matched
// to this one by index, so a new or moved entry must be mirrored there, along with its loop bound
// of 4.
const Operation kPinOperations[] = {
    {"BRIDGE_CFG_ON", [] { BRIDGE_CFG_ON; }},
    {"BRIDGE_CFG_OFF", [] { BRIDGE_CFG_OFF; }},
    {"SYNC_CFG_ON", [] { SYNC_CFG_ON; }},
    {"SYNC_CFG_OFF", [] { SYNC_CFG_OFF; }},
};

// Start states: reset (all inputs), every field set, a random-looking pattern.
const PortState kStartStates[] = {
    {0x00000000u, 0x00000000u, 0x00000000u},
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {0x5A5A5A5Au, 0x13A55A13u, 0xC3981014u},
};

class OutputOperations : public FirmwareTest {};

TEST_F(OutputOperations, BridgeOffFromResetDrivesBothGatesLowAndTouchesNothingElse) {
  PORT0->OUT.set_raw(0xFFFFu);
  BRIDGE_CFG_OFF;
  // 0x24 is bits 2 and 5, so a latch of 0xFFFF must read 0xFFDB afterwards.
  EXPECT_EQ(PORT0->OUT.raw(), 0xFFFFu & ~0x24u);
  EXPECT_EQ(pin(2), 0x10u);
  EXPECT_EQ(pin(5), 0x10u);
  for (unsigned p : {0u, 1u, 3u, 4u, 6u, 7u}) EXPECT_EQ(pin(p), 0u) << "P0." << p;
}

TEST_F(OutputOperations, EachOperationSetsOnlyItsOwnPinsAndIsIdempotent) {
  struct Expect {
    unsigned pins[4];
    unsigned count;
    uint32_t code;
    // Output latch bits the operation must clear. Zero for the ON entries means the latch has to
    // keep its start value in full.
    uint32_t cleared_latch;
  };
  const Expect expect[] = {
      {{2, 5}, 2, 0x14u, 0u},
      {{2, 5}, 2, 0x10u, 0x24u},
      {{0, 1, 3, 4}, 4, 0x13u, 0u},
      {{0, 1, 3, 4}, 4, 0x10u, 0x1Bu},
  };
  for (unsigned op = 0; op < 4; ++op) {
    for (const auto& start : kStartStates) {
      SCOPED_TRACE(kPinOperations[op].name);
      set_port0(start);
      kPinOperations[op].apply();
      const PortState once = port0();
      for (unsigned i = 0; i < expect[op].count; ++i) EXPECT_EQ(pin(expect[op].pins[i]), expect[op].code);
      EXPECT_EQ(once.out, start.out & ~expect[op].cleared_latch);
      // Every other pin field of IOCR0/IOCR4 (P0.6, P0.7 and the other group) is unchanged.
      uint32_t own0 = 0, own4 = 0;
      for (unsigned i = 0; i < expect[op].count; ++i) {
        // P0.5, for example, has p % 4 = 1 and so claims 0xFF00 of IOCR4, while P0.2 claims
        // 0xFF0000 of IOCR0.
        const unsigned p = expect[op].pins[i];
        (p < 4 ? own0 : own4) |= 0xFFu << (8u * (p % 4u));  // its byte, reserved bits included
      }
      EXPECT_EQ(once.iocr0 & ~own0, start.iocr0 & ~own0);
      EXPECT_EQ(once.iocr4 & ~own4, start.iocr4 & ~own4);
      kPinOperations[op].apply();
      EXPECT_EQ(port0(), once) << "applied twice";
    }
  }
}

// The groups are switched in opposite directions and then swapped, so each check reads a group
// after the other one was operated last.
TEST_F(OutputOperations, OneGroupLeavesTheOtherGroupsState) {
  SYNC_CFG_ON;
  BRIDGE_CFG_OFF;
  for (unsigned p : {0u, 1u, 3u, 4u}) EXPECT_EQ(pin(p), 0x13u);
  BRIDGE_CFG_ON;
  SYNC_CFG_OFF;
  EXPECT_EQ(pin(2), 0x14u);
  EXPECT_EQ(pin(5), 0x14u);
}

// The OFF operations must clear the latch before the pins leave the timer, and
// no pin that is an output may pass through input mode on the way.
TEST_F(OutputOperations, OffOperationsClearTheLatchFirstAndKeepPinsOutputs) {
  // From reset the mode fields are already zero, so clearing a field before setting it shows as a
  // zero write. Code 0x10 then lands at bit 15 for P0.5 (0x8000) and at bit 23 for P0.2
  // (0x800000).
  ExpectedSequence bridge_off;
  bridge_off.rmw(&PORT0->OUT, 0u)
      .rmw(&PORT0->IOCR4, 0x00000000u)
      .rmw(&PORT0->IOCR4, 0x00008000u)
      .rmw(&PORT0->IOCR0, 0x00000000u)
      .rmw(&PORT0->IOCR0, 0x00800000u);
  BRIDGE_CFG_OFF;
  EXPECT_EQ(bridge_off.mismatch(bus().log()), "");

  // From the active state every intermediate value keeps bit 4 of each field.
  BRIDGE_CFG_ON;
  SYNC_CFG_ON;
  // Drops the ON writes: the SYNC pins were still inputs when SYNC_CFG_ON began, so bit 4 need not
  // be set throughout its steps.
  bus().clear_log();
  BRIDGE_CFG_OFF;
  SYNC_CFG_OFF;
  for (const Access& a : bus().writes()) {
    if (a.cell == &PORT0->OUT) continue;
    const unsigned first = a.cell == &PORT0->IOCR0 ? 0u : 4u;
    for (unsigned p : {0u, 1u, 2u, 3u}) {
      const unsigned n = first + p;
      // P0.6 and P0.7 belong to neither group and stay at zero, so testing their bit 4 would fail
      // wrongly.
      if (n > 5) continue;
      EXPECT_NE((a.value >> (3u + 8u * p)) & 0x10u, 0u) << tovane::host::describe(a) << " P0." << n;
    }
  }
}

TEST_F(OutputOperations, ChangePwmRegistersWritesThirteenRegistersInOrder) {
  struct Case {
    int32_t per, dt, sr1on, sr1off, sr2on, sr2off;
    uint32_t half, trigger;
  };
  // The trigger is the dead time plus 12, as in 60 + 12 = 72. The last case gives dt and sr1on
  // different values (160 and 180), which shows that the trigger follows dt.
  const Case cases[] = {
      {700, 60, 60, 310, 410, 660, 350, 72},
      {321, 20, 20, 140, 180, 300, 160, 32},  // odd period: half truncates
      {1000, 160, 180, 500, 680, 1000, 500, 172},
  };
  for (const auto& c : cases) {
    bus().clear_log();
    CHANGE_PWM_REGISTERS(c.per, c.dt, c.sr1on, c.sr1off, c.sr2on, c.sr2off);
    ExpectedSequence expected;
    // The GCSS request has to come last: it asks for the shadow values to be taken over, and an
    // earlier request could let a mix of old and new values take effect.
    expected.write(&CCU80_CC80->PRS, c.per)
        .write(&CCU80_CC80->CR1S, c.half)
        .write(&HRPWM0_HRC0->SDCR, c.dt)
        .write(&HRPWM0_HRC0->SDCF, c.dt)
        .write(&CCU80_CC81->PRS, c.per)
        .write(&CCU80_CC82->PRS, c.per)
        .write(&CCU80_CC81->CR1S, c.sr1on)
        .write(&CCU80_CC81->CR2S, c.sr1off)
        .write(&CCU80_CC82->CR1S, c.sr2on)
        .write(&CCU80_CC82->CR2S, c.sr2off)
        .write(&CCU80_CC83->PRS, c.per)
        .write(&CCU80_CC83->CR1S, c.trigger)
        .rmw(&CCU80->GCSS, 0x1111u);
    EXPECT_EQ(expected.mismatch(bus().log()), "") << "period " << c.per;
  }
}

// The period feeds five register values and the dead time three, so an argument pasted into each
// use would be evaluated repeatedly and raise the count above six.
TEST_F(OutputOperations, ChangePwmRegistersReadsEachArgumentOnce) {
  int reads = 0;
  auto arg = [&reads](int32_t v) {
    ++reads;
    return v;
  };
  CHANGE_PWM_REGISTERS(arg(500), arg(30), arg(1), arg(2), arg(3), arg(4));
  EXPECT_EQ(reads, 6);
}

// The start patterns hold both set and clear neighbours, so a write that disturbs another bit
// shows up. The LED is bit 3 of port 1 and the test pin bit 0 of port 2.
TEST_F(OutputOperations, LedAndTestPinChangeOnlyTheirBit) {
  PORT1->OUT.set_raw(0xF0F0u);
  PORT2->OUT.set_raw(0x0F0Eu);
  LED_ON;
  TEST_ON;
  EXPECT_EQ(PORT1->OUT.raw(), 0xF0F8u);
  EXPECT_EQ(PORT2->OUT.raw(), 0x0F0Fu);
  LED_OFF;
  TEST_OFF;
  EXPECT_EQ(PORT1->OUT.raw(), 0xF0F0u);
  EXPECT_EQ(PORT2->OUT.raw(), 0x0F0Eu);
}

TEST_F(OutputOperations, ResultReadsKeepOnlyTheLow16Bits) {
  VADC_G0->RES[0] = 0x8003003Eu;  // valid flag and channel number above the result
  VADC_G0->RES[1] = 0x80000000u | 2031u;
  // All 16 result bits are set with one more bit above them, so a mask that is too narrow or too
  // wide fails here.
  VADC_G0->RES[2] = 0x0004FFFFu;
  VADC_G0->RES[3] = 1979u;
  EXPECT_EQ(ADC_RESULT_CAPMODE, 0x3Eu);
  EXPECT_EQ(ADC_RESULT_IIN, 2031u);
  EXPECT_EQ(ADC_RESULT_UIN, 0xFFFFu);
  EXPECT_EQ(ADC_RESULT_FCMD, 1979u);
}

}  // namespace
