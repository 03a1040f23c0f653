// Host platform code: what the chip's start-up and clock module provide on the
// target, and the bridge between the firmware's main loop and the host side.
#include <utility>

#include "host.h"
#include "kernel.h"
#include "platform.h"
#include "system_xmc4200.h"
#include "xmc4200.h"

// The clock module's variable: the host runs as if the PLL had come up.
TOVANE_GLOBAL uint32_t SystemCoreClock = 80000000u;

int tovane_firmware_main();  // the firmware's main, renamed for the host build

namespace tovane::host {
namespace {
// At namespace scope: every main-loop pass reaches it, and a function-local
// static would cost a guard check each time (nothing sets it before main).
std::function<bool()> main_loop_hook;
}  // namespace

void set_main_loop_hook(std::function<bool()> hook) { main_loop_hook = std::move(hook); }

int run_firmware_main() { return tovane_firmware_main(); }

void reset() {
  reset_firmware_state();
  bus().reset();
  reset_registers();
  interrupts().reset();
  kernel().reset();
  main_loop_hook = nullptr;
}

uint32_t pin_code(const PORT_Type* port, unsigned pin) {
  const auto& reg = pin < 4 ? port->IOCR0 : pin < 8 ? port->IOCR4 : pin < 12 ? port->IOCR8 : port->IOCR12;
  return (reg.raw() >> (3u + 8u * (pin % 4u))) & 0x1Fu;
}

}  // namespace tovane::host

extern "C" bool tovane_host_main_loop_pass_done(void) {
  tovane::host::interrupts().dispatch();
  const auto& hook = tovane::host::main_loop_hook;
  return hook ? hook() : false;
}
