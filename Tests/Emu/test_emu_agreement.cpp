// The image and the host build agree: each handler and the main-loop pass of
// Tovane.elf, run in the emulator, and the same code of the host build, given
// the same globals and register inputs, make the same register writes in the
// same order and leave the same globals. In the image the pass is main's loop
// body, its services inlined; it runs from one pass start to the next.
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "Tovane_isr.h"
#include "Tovane_main.h"
#include "Tovane_services.h"
#include "emu_chip.h"
#include "globals_mirror.h"
#include "xmc4200_handlers.h"

namespace {

using tovane::emu::CortexM4;
using tovane::emu::GlobalsMirror;
using tovane::test::address_of;
using tovane::test::EmuChip;

constexpr uint32_t kRunningExt = SRbit_Running | SRbit_AftSt | SRbit_ExtCtrl | SRbit_RunReq;

class Agreement : public ::testing::Test {
 protected:
  Agreement() : mirror_(chip_.cpu()) {
    EXPECT_TRUE(mirror_.unmatched().empty()) << "a global of the image has no twin in the host build: "
                                             << mirror_.unmatched().front();
    EXPECT_GT(mirror_.pairs().size(), 50u);
    // The registers main holds through its loop come from its own start-up;
    // then a quiet chip (no timer, converter or tick running, nothing pending).
    EXPECT_TRUE(chip_.run_to_main_loop()) << cpu().last_fault();
    cpu().reset();
    tovane::host::reset_registers();
    EmuChip::core_as_main_leaves_it();
    Table_setting();
    tables_ = snapshot_globals();
  }

  CortexM4& cpu() { return chip_.cpu(); }

  // The globals every case starts from: initial values, tables set.
  void initial_globals() { restore_globals(tables_); }

  // Runs `host` (the host build) and then `image` (the emulated image) from the
  // same globals and register cells, and describes the first difference.
  template <typename Host, typename Image>
  std::string compare(const Host& host, const Image& image) {
    const auto cells = snapshot_cells();
    mirror_.to_image();
    auto& bus = tovane::host::bus();
    bus.set_recording(true);
    bus.clear_log();
    host();
    const auto host_writes = bus.writes();
    const auto host_globals = snapshot_globals();
    restore_cells(cells);
    bus.clear_log();
    image();
    const auto image_writes = bus.writes();
    bus.set_recording(false);
    if (cpu().faulted()) return "the image faulted: " + cpu().last_fault();

    std::ostringstream diff;
    for (std::size_t i = 0; i < std::max(host_writes.size(), image_writes.size()); ++i) {
      if (i >= host_writes.size() || i >= image_writes.size()) {
        diff << "write " << i << ": host " << (i < host_writes.size() ? describe(host_writes[i]) : "none") << ", image "
             << (i < image_writes.size() ? describe(image_writes[i]) : "none");
        return diff.str();
      }
      const auto& h = host_writes[i];
      const auto& m = image_writes[i];
      if (h.cell != m.cell || h.width != m.width || h.value != m.value) {
        diff << "write " << i << ": host " << describe(h) << ", image " << describe(m);
        return diff.str();
      }
    }
    for (std::size_t p = 0; p < mirror_.pairs().size(); ++p) {
      const auto& pair = mirror_.pairs()[p];
      if (std::memcmp(host_globals[p].data(), cpu().memory(pair.image_address, pair.size), pair.size) != 0) {
        return pair.name + " differs";
      }
    }
    return {};
  }

  // The image's handler taken as the core takes it, from thread mode.
  void image_handler(int irqn) {
    cpu().start_call(tovane::emu::kCallReturn);
    cpu().raise(irqn);
    ASSERT_TRUE(cpu().take_pending());
    ASSERT_TRUE(cpu().run_to_return());
  }
  // One main-loop pass: the host build's services in their order, and the
  // image's loop body from one pass start to the next.
  static void host_pass() {
    Status_observer();
    Fault_observer();
    SerialBus_observer();
    RealTimeUnit();
  }
  void image_pass() { ASSERT_TRUE(chip_.run_pass()) << cpu().last_fault(); }

 private:
  using Bytes = std::vector<unsigned char>;
  std::vector<Bytes> snapshot_cells() {
    std::vector<Bytes> out;
    for (const auto& b : tovane::host::all_blocks()) {
      const auto* p = static_cast<const unsigned char*>(b.base);
      out.emplace_back(p, p + b.size);
    }
    return out;
  }
  void restore_cells(const std::vector<Bytes>& cells) {
    std::size_t i = 0;
    for (const auto& b : tovane::host::all_blocks()) std::memcpy(b.base, cells[i++].data(), b.size);
  }
  std::vector<Bytes> snapshot_globals() {
    std::vector<Bytes> out;
    for (const auto& p : mirror_.pairs()) out.emplace_back(p.host, p.host + p.size);
    return out;
  }
  void restore_globals(const std::vector<Bytes>& g) {
    for (std::size_t i = 0; i < g.size(); ++i) std::memcpy(mirror_.pairs()[i].host, g[i].data(), g[i].size());
  }

  EmuChip chip_;
  GlobalsMirror mirror_;
  std::vector<Bytes> tables_;
};

void inputs(uint32_t iin, uint32_t uin, uint32_t fcmd) {
  VADC_G0->RES[1].set_raw(iin);
  VADC_G0->RES[2].set_raw(uin);
  VADC_G0->RES[3].set_raw(fcmd);
}

TEST_F(Agreement, ControlTickOverEverySixteenBitFrequencyCommand) {
  std::string first;
  unsigned differ = 0;
  for (uint32_t sample = 0; sample <= 0xFFFFu; ++sample) {
    initial_globals();
    Status_register = kRunningExt | SRbit_SyncEn;
    RT_base = 5000;
    inputs(500u, 1879u, 0xABCD0000u | sample);  // the upper half is the channel's tag, ignored
    const std::string d = compare([] { SysTick_Handler(); }, [&] { image_handler(SysTick_IRQn); });
    if (!d.empty() && differ++ == 0) first = "sample " + std::to_string(sample) + ": " + d;
  }
  EXPECT_EQ(differ, 0u) << first;
}

TEST_F(Agreement, ControlTickInEveryStateAndInputRange) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<uint32_t> raw(0, 4095), status(0, 0xFF), fault(0, 0x1F), small(0, 40);
  for (int n = 0; n < 3000; ++n) {
    initial_globals();
    Status_register = status(rng);
    Fault_register = n % 3 == 0 ? fault(rng) : 0u;
    CapMode_counter = static_cast<int32_t>(small(rng) % 12);
    Iin_limitation = static_cast<int32_t>(small(rng) * 25);
    Iin_fuse_low = static_cast<int32_t>(n & 1);
    PWM_deadtime = static_cast<int32_t>(small(rng) * 5);
    SR_MaxOnTime = static_cast<int32_t>(small(rng) * 10);
    inputs(raw(rng), raw(rng), raw(rng));
    const std::string d = compare([] { SysTick_Handler(); }, [&] { image_handler(SysTick_IRQn); });
    ASSERT_TRUE(d.empty()) << "case " << n << ": " << d;
  }
}

TEST_F(Agreement, ConversionInterruptAtTheThresholds) {
  // Results with the fields above the 16-bit value set, too: the image
  // compares them shifted, the host build masked.
  for (uint32_t capmode : {0u, 62u, 63u, 1023u, 0xFFFFu, 0xFFFF0000u | 62u, 0x803F0000u | 63u}) {
    for (uint32_t iin : {0u, 2029u, 2030u, 3434u, 3435u, 4095u, 0xFFFF0000u | 2029u, 0x80000000u | 2030u,
                         0xFFFF0000u | 3434u, 0x80000000u | 3435u}) {
      for (int fuse_low : {0, 1}) {
        for (int counter : {0, 1, 5, 11}) {
          initial_globals();
          Status_register = kRunningExt | SRbit_SyncEn;
          Iin_fuse_low = fuse_low;
          CapMode_counter = counter;
          VADC_G0->RES[0].set_raw(capmode);
          VADC_G0->RES[1].set_raw(iin);
          const std::string d =
              compare([] { VADC0_G0_0_IRQHandler(); }, [&] { image_handler(VADC0_G0_0_IRQn); });
          EXPECT_TRUE(d.empty()) << "capmode " << capmode << " iin " << iin << " fuse_low " << fuse_low << ": " << d;
        }
      }
    }
  }
}

// The dead-time table over its current and voltage grid (nodes, between them,
// beyond both ends), in a stopped pass.
TEST_F(Agreement, PassOverTheDeadTimeGrid) {
  for (int32_t iin = 0; iin <= 4000; iin += 25) {
    for (int32_t uin = 3300; uin <= 4300; uin += 25) {
      initial_globals();
      Iin_filtmp = iin << ADC_SR_FILTER;
      Uin_filtmp = uin << ADC_SR_FILTER;
      const std::string d = compare(host_pass, [&] { image_pass(); });
      ASSERT_TRUE(d.empty()) << "iin " << iin << " uin " << uin << ": " << d;
    }
  }
}

// The rectifier turn-off table over its current and period grid, in a running
// pass with the rectifiers enabled.
TEST_F(Agreement, PassOverTheRectifierDelayGrid) {
  for (int32_t iin = 0; iin <= 5600; iin += 50) {
    for (int32_t period = 500; period <= 1000; period += 5) {
      initial_globals();
      Status_register = kRunningExt | SRbit_SyncEn;
      RT_base = 100000;
      RT_s05 = 1000;
      Fout_real = 12000;
      Iin_real = iin;
      ECtrl_T_req = period;
      PWM_period = period;
      Iin_filtmp = iin << ADC_SR_FILTER;
      Uin_filtmp = 3900 << ADC_SR_FILTER;
      const std::string d = compare(host_pass, [&] { image_pass(); });
      ASSERT_TRUE(d.empty()) << "iin " << iin << " period " << period << ": " << d;
    }
  }
}

// The main-loop pass from random states: every branch of the state machine,
// the fault supervision and the time base's rebasing.
TEST_F(Agreement, MainLoopPassFromRandomStates) {
  std::mt19937 rng(7);
  auto pick = [&rng](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  for (int n = 0; n < 6000; ++n) {
    initial_globals();
    const uint32_t base = pick(0, 3) == 0 ? RT_0S05_COUNT_LIM - pick(0, 2) : pick(0, 200000);
    RT_base = base;
    RT_s05 = pick(0, 3) == 0 ? RT_30MIN_COUNT_LIM - pick(0, 2) : pick(0, 40000);
    for (volatile uint32_t* deadline : {&RTbase_PWMramp, &RTbase_SyncRamp, &RTbase_AftBridge, &RTbase_OpenLoop,
                                        &RTbase_UinError, &RTbase_fuseLow}) {
      *deadline = base + pick(0, 2000) - 1000;
    }
    RTs05_AftSt = pick(0, 40000);
    RTs05_AFW = pick(0, 40000);
    RTs05_LEDblink = pick(0, 40000);
    Status_register = pick(0, 0xFF);
    Fault_register = pick(0, 3) == 0 ? pick(0, 0x1F) : 0u;
    Fout_real = static_cast<int32_t>(pick(3000, 26000));
    Iin_real = static_cast<int32_t>(pick(0, 9000));
    Uin_filtered = static_cast<int32_t>(pick(3000, 4500));
    Iin_filtmp = static_cast<int32_t>(pick(0, 6000) << ADC_SR_FILTER);
    Uin_filtmp = static_cast<int32_t>(pick(3000, 4500) << ADC_SR_FILTER);
    ECtrl_T_req = static_cast<int32_t>(pick(300, 1100));
    PWM_period = static_cast<int32_t>(pick(320, 1000));
    PWM_deadtime = static_cast<int32_t>(pick(20, 160));
    DeadTime_req = static_cast<int32_t>(pick(20, 160));
    Iin_limitation = static_cast<int32_t>(pick(0, 3) == 0 ? pick(0, 1000) : 0);
    SR_MaxOnTime = static_cast<int32_t>(pick(0, 300));
    CapMode_counter = static_cast<int32_t>(pick(0, 10));
    LEDblink_cnt = static_cast<int32_t>(pick(0, 20));
    const std::string d = compare(host_pass, [&] { image_pass(); });
    ASSERT_TRUE(d.empty()) << "case " << n << ": " << d;
  }
}

}  // namespace
