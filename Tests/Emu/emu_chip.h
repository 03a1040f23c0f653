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

#include "adc_start_up_model.h"
#include "cortex_m4.h"
#include "elf_file.h"
#include "host.h"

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

  // From reset to the first instruction of main.
  bool run_to_main(host::Cycles limit = 400 * 80000) {
    bool at_main = false;
    cpu_->on_address(address_of("main"), [&] {
      at_main = true;
      cpu_->stop();
    });
    cpu_->run_until(limit);
    return at_main;
  }

 private:
  std::unique_ptr<host::SysTickModel> systick_;
  std::unique_ptr<emu::CortexM4> cpu_;
};

}  // namespace tovane::test

#endif
