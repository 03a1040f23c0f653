// The image as the CPU of the simulator's closed loop (tovane-sim --image):
// the same plant, sensors, external controller, events and recorders, with
// the emulated XMC4200 running Tovane.elf in place of the host build.
//
// After every handler the image's globals are copied into the host build's
// (GlobalsMirror), so the event log, CSV and VCD read what the image left;
// then the loop's tick and conversion observers run. The host build's code
// never runs.
#ifndef TOVANE_EMU_IMAGE_CPU_H
#define TOVANE_EMU_IMAGE_CPU_H

#include <memory>

#include "closed_loop.h"
#include "cortex_m4.h"
#include "cycle_report.h"
#include "globals_mirror.h"

namespace tovane::emu {

// Kernel clocks the image runs between two calls of the loop's after-pass work
// (event log, serial, progress): 100 us.
inline constexpr host::Cycles kImageSlice = 8000;

class ImageCpu {
 public:
  // Attaches to `loop` (create it after the loop). Throws std::runtime_error
  // when the image cannot be loaded.
  // With `host_timing` the image boots on its own cycles and, from main on,
  // takes time as the host build does (CortexM4::use_host_timing with the
  // loop's pass cost): for comparing the two tick by tick.
  ImageCpu(const ElfFile& image, sim::ClosedLoop& loop, const ClockOptions& clock = {}, bool host_timing = false);
  // Kernel time at which the image reached main (kNever before).
  host::Cycles main_reached_at() const { return main_at_; }
  CortexM4& cpu() { return *cpu_; }
  const CycleReport& report() const { return *report_; }
  GlobalsMirror& mirror() { return *mirror_; }

 private:
  std::unique_ptr<CortexM4> cpu_;
  std::unique_ptr<GlobalsMirror> mirror_;
  std::unique_ptr<CycleReport> report_;
  host::Cycles main_at_ = host::kNever;
};

}  // namespace tovane::emu

#endif
