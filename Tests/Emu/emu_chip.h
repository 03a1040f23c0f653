// Test fixture: the image Tovane.elf on a freshly reset chip model, its CPU
// emulated, with SysTick and the ADC start-up answering as on the chip. The
// image comes from the target build (TOVANE_IMAGE, or the environment
// variable of that name, e.g. for a deliberately broken copy); a test without
// it fails and says how to build it.
#ifndef TOVANE_TESTS_EMU_CHIP_H
#define TOVANE_TESTS_EMU_CHIP_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Tovane_config.h"
#include "adc_start_up_model.h"
#include "cortex_m4.h"
#include "elf_file.h"
#include "host.h"
#include "main_loop_marks.h"

namespace tovane::test {

inline const emu::ElfFile& image() {
  static const emu::ElfFile elf = [] {
    const char* from_environment = std::getenv("TOVANE_IMAGE");
    const std::string path = from_environment != nullptr ? from_environment : TOVANE_IMAGE;
    if (!std::filesystem::exists(path)) throw std::runtime_error(path + " is missing: cmake --build --preset target");
    return emu::ElfFile::read(path);
  }();
  return elf;
}

// Where the image's main-loop pass starts (the services are inlined into main).
inline uint32_t pass_start() {
  const auto start = emu::main_loop_pass_start(image());
  if (!start) throw std::runtime_error("no main-loop pass marks in the image");
  return *start;
}

inline uint32_t address_of(const std::string& name) {
  const auto s = image().symbol(name);
  if (!s) throw std::runtime_error("no symbol " + name + " in the image");
  return static_cast<uint32_t>(s->value);
}

// The chip model with the image's CPU; SysTick raises its exception.
class EmuChip {
 public:
  explicit EmuChip(const emu::ClockOptions& clock = {}) {
    host::reset();
    host::bus().set_recording(false);
    systick_ = std::make_unique<host::SysTickModel>();  // its bus hook after the reset
    host::kernel().add(systick_.get());
    host::install_adc_start_up_model();
    cpu_ = std::make_unique<emu::CortexM4>(image(), clock);
  }
  ~EmuChip() {
    cpu_.reset();
    host::reset();
  }
  emu::CortexM4& cpu() { return *cpu_; }
  uint32_t global(const std::string& name) { return cpu_->read32(address_of(name)); }
  void set_global(const std::string& name, uint32_t v) { cpu_->write32(address_of(name), v); }

  // The core as the start-up and main leave it, without running them: FPU
  // enabled, vector table in flash, the interrupts' priorities and enables.
  static void core_as_main_leaves_it() {
    SCB->VTOR.set_raw(emu::kFlashBase);
    SCB->CPACR.set_raw(0xFu << 20);
    SCB->CCR.set_raw(1u << 9);
    FPU->FPCCR.set_raw(0xC0000000u);
    NVIC->IP[VADC0_G0_0_IRQn].set_raw(PRIO_CONVERSION_IRQ << 2);
    NVIC->IP[USIC0_0_IRQn].set_raw(PRIO_UART_RX << 2);
    NVIC->IP[USIC0_1_IRQn].set_raw(PRIO_UART_TX << 2);
    NVIC->ISER[0].set_raw(1u << VADC0_G0_0_IRQn);
    NVIC->ISER[2].set_raw((1u << (USIC0_0_IRQn - 64)) | (1u << (USIC0_1_IRQn - 64)));
    SCB->SHP[11].set_raw(PRIO_CONTROL_TICK << 2);
  }

  // From reset to the first instruction of main (stopped before it runs).
  bool run_to_main(uint64_t max_cycles = 400 * 80000) { return cpu_->run_to(address_of("main"), max_cycles); }

  // From reset through the start-up and main's initialisation to the start
  // of the first main-loop pass (stopped before it runs); keeps the core's
  // registers there (what main holds through its loop: addresses, constants)
  // for start_pass(). False when the pass start was not reached in time.
  bool run_to_main_loop(uint64_t max_cycles = 400 * 80000) {
    if (!cpu_->run_to(pass_start(), max_cycles)) return false;
    at_loop_ = cpu_->registers();
    return true;
  }
  // Sets the core at the start of a pass, with the registers main holds
  // there; nothing runs. run_to_main_loop() first.
  void start_pass() { cpu_->set_registers(at_loop_); }
  // Runs from there to the start of the next pass, interrupts taken as they
  // come; false when the pass did not end within `max_cycles`.
  bool finish_pass(uint64_t max_cycles = 10000000u) { return cpu_->run_to(pass_start(), max_cycles); }
  bool run_pass(uint64_t max_cycles = 10000000u) {
    start_pass();
    return finish_pass(max_cycles);
  }

 private:
  std::unique_ptr<host::SysTickModel> systick_;
  std::unique_ptr<emu::CortexM4> cpu_;
  emu::CoreRegisters at_loop_;
};

}  // namespace tovane::test

#endif
