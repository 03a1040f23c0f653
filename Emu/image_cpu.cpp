#include "image_cpu.h"

#include "host.h"
#include "main_loop_marks.h"

namespace tovane::emu {

ImageCpu::ImageCpu(const ElfFile& image, sim::ClosedLoop& loop, const ClockOptions& clock, bool host_timing)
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
  const auto main = image.symbol("main");
  const auto pass_start = main_loop_pass_start(image);
  if (main) {
    cpu_->on_address(static_cast<uint32_t>(main->value), [this, host_timing, pass_start, &loop] {
      if (main_at_ != host::kNever) return;
      main_at_ = host::kernel().now();
      if (host_timing && pass_start) cpu_->use_host_timing(*pass_start, loop.options().pass_clocks);
    });
  }
  // Between two passes, as the host build's passes end: the event log sees
  // the states a pass leaves even when no handler runs before the next one.
  if (pass_start) {
    cpu_->on_address(*pass_start, [this, &loop] {
      if (cpu_->in_handler()) return;
      mirror_->to_host();
      loop.pass_begun();
    });
  }
  loop.set_cpu([this](host::Cycles until) { cpu_->run_until(until); },
               host_timing ? loop.options().pass_clocks : kImageSlice);
}

}  // namespace tovane::emu
