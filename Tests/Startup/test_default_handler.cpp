// The default handler parks the power stage before it waits for a reset.
#include "firmware_test.h"
#include "startup.h"

namespace {
struct Halted {};
}  // namespace

extern "C" void tovane_host_halt(void) { throw Halted{}; }

namespace {

using tovane::host::ExpectedSequence;

class DefaultHandler : public FirmwareTest {};

TEST_F(DefaultHandler, DrivesBridgeThenRectifierGatesLowAndHalts) {
  // The stage running: gates on the timers, P0.6 on slice 3, every latch
  // bit set.
  PORT0->IOCR4.set_raw(0x00980000u);
  PORT0->OUT.set_raw(0xFFFFu);
  BRIDGE_CFG_ON;
  SYNC_CFG_ON;
  bus().clear_log();

  EXPECT_THROW(Default_Handler(), Halted);

  ExpectedSequence expected;
  expected.rmw(&PORT0->OUT, 0xFFDBu).rmw(&PORT0->IOCR4, 0x00988098u).rmw(&PORT0->IOCR4, 0x00988098u)
      .rmw(&PORT0->IOCR0, 0x98809898u).rmw(&PORT0->IOCR0, 0x98809898u);
  expected.rmw(&PORT0->OUT, 0xFFC0u).rmw(&PORT0->IOCR4, 0x00988080u).rmw(&PORT0->IOCR4, 0x00988080u)
      .rmw(&PORT0->IOCR0, 0x80808080u).rmw(&PORT0->IOCR0, 0x80808080u);
  EXPECT_EQ(expected.mismatch(bus().log()), "");
  for (unsigned p = 0; p < 6; ++p) EXPECT_EQ(pin(p), 0x10u) << "P0." << p;
  EXPECT_EQ(pin(6), 0x13u);
}

}  // namespace
