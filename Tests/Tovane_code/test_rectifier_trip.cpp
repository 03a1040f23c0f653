// An over-current trip by the conversion interrupt in the middle of a
// main-loop pass that enables the rectifiers. The interrupt can land at the
// end of any hold-off of the pass; the link wraps the host's hold-off end so
// that the test runs the interrupt there, after each hold-off in turn.
#include <cstdint>

#include "Tovane_isr.h"
#include "firmware_test.h"

namespace {
int trip_at_end = 0;  // the hold-off end after which the interrupt trips; 0: none
int ends_seen = 0;
}  // namespace

extern "C" void __real__ZN6tovane4host12hold_off_endEj(uint32_t saved);
extern "C" void __wrap__ZN6tovane4host12hold_off_endEj(uint32_t saved) {
  __real__ZN6tovane4host12hold_off_endEj(saved);
  if (++ends_seen != trip_at_end) return;
  VADC_G0->RES[1].set_raw(4000);  // far above both fuse levels
  VADC0_G0_0_IRQHandler();
}

namespace {

class RectifierTrip : public FirmwareTest {
 protected:
  // Running under external control long after the hand-over, every enable
  // condition met: the pass sets SRbit_SyncEn unless something stops it.
  static void run_pass_tripping_at(int end) {
    tovane::host::reset();
    Table_setting();
    RT_base = 1000;
    RTbase_PWMramp = RT_base + 1000;
    Status_register = SRbit_AftSt | SRbit_RunReq | SRbit_Running | SRbit_ExtCtrl;
    Iin_filtmp = 2000 * 16;
    Iin_real = 2000;
    Uin_filtmp = 3800 * 16;
    Fout_real = 10000;
    PWM_period = 700;
    ECtrl_T_req = 700;
    ends_seen = 0;
    trip_at_end = end;
    Status_observer();
    trip_at_end = 0;
  }
};

TEST_F(RectifierTrip, ATripBeforeTheEnableLeavesTheRectifiersDisabled) {
  run_pass_tripping_at(0);
  ASSERT_EQ(Status_register & SRbit_SyncEn, SRbit_SyncEn) << "without a trip the pass enables";
  const int ends = ends_seen;
  ASSERT_GE(ends, 3);
  for (int end = 1; end <= ends; ++end) {
    run_pass_tripping_at(end);
    EXPECT_EQ(Fault_register, FRbit_OverCurr) << "trip after hold-off " << end;
    EXPECT_EQ(Status_register & (SRbit_Running | SRbit_SyncEn | SRbit_TonEn | SRbit_RunReq), 0u)
        << "trip after hold-off " << end << " of " << ends << ": status " << Status_register;
    EXPECT_EQ(PORT0->OUT.raw() & 0x3Fu, 0u) << "pins passive";
  }
}

}  // namespace
