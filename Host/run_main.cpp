// tovane-host-run: the firmware's own main on the chip model, with the control
// tick delivered once per main-loop pass, printing where it got. A first look
// at the firmware on the PC until the closed-loop simulator takes over.
#include <cstdio>
#include <cstdlib>

#include "Tovane_main.h"
#include "host.h"

int main(int argc, char** argv) {
  long passes = 60000;
  if (argc > 1) {
    char* end = nullptr;
    passes = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || passes <= 0 || passes > 100000000) {
      std::fprintf(stderr, "usage: %s [main-loop passes, 1..100000000]\n", argv[0]);
      return 2;
    }
  }
  tovane::host::reset();
  tovane::host::bus().set_recording(false);
  long pass = 0;
  tovane::host::set_main_loop_hook([&pass, passes] {
    tovane::host::interrupts().raise(SysTick_IRQn);
    return ++pass < passes;
  });
  tovane::host::run_firmware_main();
  std::printf("%ld main-loop passes, %llu control ticks: RT_s05 %u, Status_register 0x%02x, Fault_register 0x%02x, "
              "PWM period %d, dead time %d\n",
              pass, static_cast<unsigned long long>(tovane::host::interrupts().runs(SysTick_IRQn)),
              static_cast<unsigned>(RT_s05), static_cast<unsigned>(Status_register),
              static_cast<unsigned>(Fault_register), static_cast<int>(PWM_period), static_cast<int>(PWM_deadtime));
  return 0;
}
