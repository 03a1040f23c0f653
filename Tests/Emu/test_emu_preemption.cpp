// The conversion interrupt's over-current trip against the code it preempts,
// on the image's own instructions: for each instruction of the control tick
// and of a main-loop pass (whose services read-modify-write the status and
// fault words), the conversion interrupt arrives just before it with an
// over-current sample. Whatever the instruction, the stage must end passive, the trip must
// stay recorded, and the interrupted code must still complete (no tick lost).
#include <cstring>
#include <functional>

#include "Tovane_config.h"
#include "emu_chip.h"
#include "xmc4200.h"

namespace {

using tovane::emu::CortexM4;
using tovane::test::EmuChip;

constexpr uint32_t kRunning = SRbit_Running | SRbit_SyncEn | SRbit_AftSt | SRbit_ExtCtrl | SRbit_RunReq;
constexpr uint32_t kOverCurrentRaw = 4000;  // above both raw fuse levels
constexpr int kConversion = 16 + VADC0_G0_0_IRQn;

struct Inputs {
  const char* name;
  uint32_t iin_raw;  // the tick's own current sample
};

// Inside the window, and with the current limitation acting (the tick then
// also clears SRbit_SyncEn in a read-modify-write of its own).
const Inputs kInputs[] = {{"normal current", 600u}, {"current limitation", 1400u}};

uint32_t pin(unsigned n) { return tovane::host::pin_code(PORT0, n); }

// A running converter as the image sees it: globals, inputs, interrupt set-up.
void running_state(EmuChip& chip, const Inputs& in) {
  CortexM4& cpu = chip.cpu();
  cpu.reset();
  tovane::host::reset_registers();
  EmuChip::core_as_main_leaves_it();
  // Data as the start-up copies it, then a running stage past every deadline.
  for (const auto& s : tovane::test::image().segments()) {
    if (s.run_address != s.load_address && !s.bytes.empty()) {
      std::memcpy(cpu.memory(static_cast<uint32_t>(s.run_address), static_cast<uint32_t>(s.bytes.size())),
                  s.bytes.data(), s.bytes.size());
    }
  }
  chip.set_global("Status_register", kRunning);
  chip.set_global("Fault_register", 0u);
  chip.set_global("RT_base", 100000u);
  chip.set_global("RT_s05", 1000u);
  chip.set_global("Uin_filtmp", 3800u << 4);
  chip.set_global("Iin_filtmp", 2000u << 4);
  chip.set_global("Fout_real", 15000u);
  chip.set_global("ECtrl_T_req", 533u);
  chip.set_global("PWM_period", 533u);
  chip.set_global("SystemCoreClock", 80000000u);
  VADC_G0->RES[0].set_raw(0u);
  VADC_G0->RES[1].set_raw(in.iin_raw);
  VADC_G0->RES[2].set_raw(1879u);
  VADC_G0->RES[3].set_raw(1300u);
  // The stage on, as the tick left it.
  PORT0->IOCR4.set_raw(0x0000a098u);
  PORT0->IOCR0.set_raw(0x98a09898u);
}

// The code under test: `start` sets it up (nothing runs), `finish` runs it
// to its end and says whether it got there.
struct Code {
  std::function<void(EmuChip&)> start;
  std::function<bool(EmuChip&)> finish;
};

// Runs `code` with the conversion interrupt raised before its instruction
// `k`; returns false when the code ended before `k`.
bool run_with_trip_before(EmuChip& chip, const Inputs& in, const Code& code, int k) {
  running_state(chip, in);
  CortexM4& cpu = chip.cpu();
  code.start(chip);
  cpu.before_instruction(static_cast<uint64_t>(k), [&cpu] {
    VADC_G0->RES[1].set_raw(kOverCurrentRaw);
    cpu.raise(VADC0_G0_0_IRQn);
  });
  const bool ended = code.finish(chip);
  if (!cpu.before_instruction_done()) return false;  // the code ended before instruction k
  if (!ended) {
    ADD_FAILURE() << "before instruction " << k << ": the code never ended; " << cpu.last_fault() << " pc 0x"
                  << std::hex << cpu.pc();
    return false;
  }
  return true;
}

std::string verdict(EmuChip& chip) {
  std::string bad;
  const uint32_t status = chip.global("Status_register"), fault = chip.global("Fault_register");
  if ((fault & FRbit_OverCurr) == 0u) bad += " FRbit_OverCurr lost;";
  if ((status & SRbit_Running) != 0u) bad += " still marked running;";
  for (unsigned p = 0; p < 6; ++p) {
    if (pin(p) != 0x10u) bad += " P0." + std::to_string(p) + " follows its timer;";
  }
  if ((PORT0->OUT.raw() & 0x3Fu) != 0u) bad += " a gate pin is high;";
  if (chip.cpu().handler_tally(kConversion).calls != 1u) bad += " the conversion interrupt did not run once;";
  if (chip.cpu().faulted()) bad += " " + chip.cpu().last_fault();
  return bad;
}

// Every instruction of the code, one run each; the failing positions listed.
template <typename Extra>
void sweep(EmuChip& chip, const Code& code, const Extra& extra_check) {
  for (const Inputs& in : kInputs) {
    int k = 0;
    std::string failures;
    for (; run_with_trip_before(chip, in, code, k); ++k) {
      std::string bad = verdict(chip) + extra_check(chip);
      if (!bad.empty()) failures += "\n  before instruction " + std::to_string(k) + ":" + bad;
    }
    EXPECT_GT(k, 20) << in.name << ": too few instructions to mean anything";
    EXPECT_TRUE(failures.empty()) << in.name << ":" << failures;
  }
}

TEST(EmuPreemption, ConversionTripBeforeEveryInstructionOfTheControlTick) {
  EmuChip chip;
  const Code tick{[](EmuChip& c) {
                    c.cpu().start_call(tovane::emu::kCallReturn);  // thread mode idles at the end of a call
                    c.cpu().raise(SysTick_IRQn);
                    ASSERT_TRUE(c.cpu().take_pending());
                  },
                  [](EmuChip& c) { return c.cpu().run_to_return(1000000u); }};
  sweep(chip, tick, [](EmuChip& c) {
    std::string bad;
    if (c.global("RT_base") != 100001u) bad += " the tick did not complete once;";
    if (c.cpu().handler_tally(15).calls != 1u) bad += " the tick did not return once;";
    return bad;
  });
}

TEST(EmuPreemption, ConversionTripBeforeEveryInstructionOfAMainLoopPass) {
  EmuChip chip;
  ASSERT_TRUE(chip.run_to_main_loop()) << chip.cpu().last_fault();  // the registers main holds in its loop
  const Code pass{[](EmuChip& c) { c.start_pass(); }, [](EmuChip& c) { return c.finish_pass(1000000u); }};
  sweep(chip, pass, [](EmuChip&) { return std::string(); });
}

}  // namespace
