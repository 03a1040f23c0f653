#include "image_cpu.h"

#include "host.h"

namespace tovane::emu {

ImageCpu::ImageCpu(const ElfFile& image, sim::ClosedLoop& loop, const ClockOptions& clock)
    : cpu_(std::make_unique<CortexM4>(image, clock)),
      mirror_(std::make_unique<GlobalsMirror>(*cpu_)),
      report_(std::make_unique<CycleReport>(*cpu_)) {
  cpu_->set_handler_started([this](int exception) { report_->handler_started(exception); });
  cpu_->set_handler_done([this, &loop](int exception) {
    report_->handler_done(exception);
    if (exception == 15 || exception == 16 + VADC0_G0_0_IRQn) {
      mirror_->to_host();
      loop.handler_ran(exception == 15 ? SysTick_IRQn : VADC0_G0_0_IRQn);
    }
  });
  loop.set_cpu([this](host::Cycles until) { cpu_->run_until(until); }, kImageSlice);
}

}  // namespace tovane::emu
