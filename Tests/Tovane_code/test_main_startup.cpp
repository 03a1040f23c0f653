// Start-up order and main-loop order of the firmware's own main on the host.
// The calls main makes into other modules are wrapped at link time (see
// CMakeLists.txt): each wrapper notes its name and the position in the register
// log, then runs the real function.
#include <string>
#include <vector>

#include "firmware_test.h"

namespace {
// One wrapped call. Entries from log_begin up to but not including log_end are the register
// accesses made during it; log_end stays 0 until the call returns.
struct Call {
  std::string name;
  size_t log_begin;  // register log size when the call began
  size_t log_end;    // and when it returned
};
// Shared by the wrappers, which are free functions and cannot reach the fixture.
std::vector<Call> calls;
// Returns an index rather than a reference, because a wrapped call made inside another one may
// grow the vector and move its elements.
size_t note(const char* name) {
  calls.push_back({name, tovane::host::bus().log().size(), 0});
  return calls.size() - 1;
}
void noted_return(size_t index) { calls[index].log_end = tovane::host::bus().log().size(); }
}  // namespace

// The linker sends calls of the mangled symbol to __wrap_ and binds __real_ to the firmware's
// function. extern "C" keeps these names from being mangled a second time. It fits only functions
// without parameters or result.
#define WRAP(mangled, name)                \
  extern "C" void __real_##mangled();      \
  extern "C" void __wrap_##mangled() {     \
    const size_t index = note(name);       \
    __real_##mangled();                    \
    noted_return(index);                   \
  }
// The mangled name encodes name length and parameters: 10 characters, then v for none. Renaming a
// function or changing its parameters means changing this entry too.
WRAP(_Z10Init_Portsv, "Init_Ports")
WRAP(_Z8Init_ADCv, "Init_ADC")
WRAP(_Z8Init_PWMv, "Init_PWM")
WRAP(_Z8Init_SCIv, "Init_SCI")
WRAP(_Z13Table_settingv, "Table_setting")
WRAP(_Z15Status_observerv, "Status_observer")
WRAP(_Z14Fault_observerv, "Fault_observer")
WRAP(_Z18SerialBus_observerv, "SerialBus_observer")
WRAP(_Z12RealTimeUnitv, "RealTimeUnit")

namespace {

using tovane::host::Access;
using tovane::host::ExpectedSequence;

class MainStartup : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // The list outlives each test, so earlier entries would otherwise spoil the order and
    // positions checked here.
    calls.clear();
  }

  // Runs main for `passes` loop passes.
  void run_main(int passes) {
    int seen = 0;
    // The hook is asked once per pass and returns false on the last one: with passes = 2 it
    // answers true, then false.
    tovane::host::set_main_loop_hook([&seen, passes] { return ++seen < passes; });
    tovane::host::run_firmware_main();
  }

  // Finds the first call of that name, so for a loop function the one from the first pass. A
  // missing name records a failure but still returns a valid empty record, letting the test
  // continue.
  const Call& call(const std::string& name) {
    for (const auto& c : calls)
      if (c.name == name) return c;
    static const Call none{"", 0, 0};
    ADD_FAILURE() << name << " was not called";
    return none;
  }
};

// Two passes show that only the four loop calls repeat.
TEST_F(MainStartup, CallsInitialisationThenLoopInOrder) {
  run_main(2);
  std::vector<std::string> names;
  for (const auto& c : calls) names.push_back(c.name);
  const std::vector<std::string> expected = {
      "Init_Ports",      "Init_ADC",       "Init_PWM",           "Init_SCI",     "Table_setting",
      "Status_observer", "Fault_observer", "SerialBus_observer", "RealTimeUnit", "Status_observer",
      "Fault_observer",  "SerialBus_observer", "RealTimeUnit"};
  EXPECT_EQ(names, expected);
}

TEST_F(MainStartup, DrivesGatePinsLowBeforeTheAdcAndTimersAreSetUp) {
  run_main(1);
  const auto& log = bus().log();
  const size_t from = call("Init_Ports").log_end;
  const size_t to = call("Init_ADC").log_begin;
  // The iterator range below is valid only if it does not run backwards.
  ASSERT_LE(from, to);
  // Between Init_Ports and Init_ADC: exactly BRIDGE_CFG_OFF then SYNC_CFG_OFF.
  ExpectedSequence off;
  // The output latch goes low before the mode changes, so a pin becomes an output already driving
  // low. Each mode change is a clear followed by a set, and 0x80 in a pin's byte is the code 0x10
  // read back below.
  off.rmw(&PORT0->OUT, 0u).rmw(&PORT0->IOCR4, 0u).rmw(&PORT0->IOCR4, 0x8000u).rmw(&PORT0->IOCR0, 0u)
      .rmw(&PORT0->IOCR0, 0x800000u);
  off.rmw(&PORT0->OUT, 0u).rmw(&PORT0->IOCR4, 0x8000u).rmw(&PORT0->IOCR4, 0x8080u)
      .rmw(&PORT0->IOCR0, 0x800000u).rmw(&PORT0->IOCR0, 0x80808080u);
  const std::vector<Access> window(log.begin() + static_cast<long>(from), log.begin() + static_cast<long>(to));
  EXPECT_EQ(off.mismatch(window), "");
  for (unsigned p = 0; p < 6; ++p) EXPECT_EQ(pin(p), 0x10u) << "P0." << p;
  EXPECT_EQ(PORT0->OUT.raw() & 0x3Fu, 0u);
}

TEST_F(MainStartup, StartsTheControlTickAfterTheUartAndBeforeTheTables) {
  run_main(1);
  const auto& log = bus().log();
  const std::vector<Access> window(log.begin() + static_cast<long>(call("Init_SCI").log_end),
                                   log.begin() + static_cast<long>(call("Table_setting").log_begin));
  // Keeps only the tick timer's and system control block's writes; the null check skips cells that
  // belong to no known block.
  std::vector<Access> core;
  for (const auto& a : window)
    if (a.kind == Access::Write && tovane::host::find_block(a.cell) &&
        (std::string(tovane::host::find_block(a.cell)->name) == "SysTick" ||
         std::string(tovane::host::find_block(a.cell)->name) == "SCB"))
      core.push_back(a);
  ExpectedSequence systick;
  // The timer is enabled last, after reload value, priority and counter are in place. Priority
  // byte 0xFC ranks below the conversion interrupt's 60, so that interrupt can preempt the tick.
  systick.write(&SysTick->LOAD, 2665u).write(&SCB->SHP[11], 0xFCu).write(&SysTick->VAL, 0u).write(&SysTick->CTRL, 7u);
  EXPECT_EQ(systick.mismatch(core), "");
}

TEST_F(MainStartup, ReloadFollowsTheCoreClock) {
  // Set before main computes the reload: 24000000 / 800 gives 30000 ticks per second, and the
  // register holds the cycle count less one, 799.
  SystemCoreClock = 24000000u;
  run_main(1);
  EXPECT_EQ(SysTick->LOAD.raw(), 799u);
}

TEST_F(MainStartup, RunsUntilTheHostEndsTheLoopWithTheTimeBaseInEveryPass) {
  int passes = 0;
  tovane::host::set_main_loop_hook([&passes] {
    RT_base = RT_base + 1501u;  // as if a slow pass had let 1501 ticks go by
    return ++passes < 5;
  });
  tovane::host::run_firmware_main();
  EXPECT_EQ(passes, 5);
  // The hook adds its ticks after RealTimeUnit has run, so the additions of passes 1 to 4 are each
  // seen by the following pass and the fifth by none.
  EXPECT_EQ(RT_s05, 4u) << "each pass rebases once; the last pass's ticks are not rebased yet";
}

}  // namespace
