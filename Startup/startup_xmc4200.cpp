// Reset and vector table of the XMC4200 image.
//
// The boot ROM starts the image at the start of flash: word 0 is the initial
// stack pointer, word 1 the reset vector. The table holds 16 core entries and
// 112 interrupt entries; the firmware handles SysTick (exception 15) and
// interrupts 18, 84 and 85, everything else reaches Default_Handler. The
// entries the core reserves are 0.
#include <stdint.h>

#include "startup.h"
#include "system_xmc4200.h"
#include "xmc4200.h"
#include "xmc4200_handlers.h"

// Linker script symbols.
extern "C" {
extern uint32_t __stack_top[];
extern uint32_t __data_load[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
void __libc_init_array(void);
int main(void);
}

namespace {

using Handler = void (*)(void);

constexpr unsigned CORE_ENTRIES = 16u;
constexpr unsigned VECTOR_ENTRIES = CORE_ENTRIES + XMC4200_IRQ_COUNT;

// Entry n of the table for n = 1 .. 127 (entry 0 is the stack pointer).
struct Handlers {
  Handler entry[VECTOR_ENTRIES - 1u];
};

constexpr unsigned Exception_slot(unsigned exception) { return exception - 1u; }
constexpr unsigned Interrupt_slot(IRQn_Type irqn) { return CORE_ENTRIES + (unsigned)irqn - 1u; }

constexpr Handlers Vector_handlers() {
  Handlers table{};
  for (unsigned slot = 0; slot < VECTOR_ENTRIES - 1u; ++slot) {
    table.entry[slot] = Default_Handler;
  }
  table.entry[Exception_slot(1)] = Reset_Handler;
  const unsigned reserved[] = {7u, 8u, 9u, 10u, 13u};
  for (unsigned exception : reserved) {
    table.entry[Exception_slot(exception)] = nullptr;
  }
  table.entry[Exception_slot(15)] = SysTick_Handler;
  table.entry[Interrupt_slot(VADC0_G0_0_IRQn)] = VADC0_G0_0_IRQHandler;
  table.entry[Interrupt_slot(USIC0_0_IRQn)] = USIC0_0_IRQHandler;
  table.entry[Interrupt_slot(USIC0_1_IRQn)] = USIC0_1_IRQHandler;
  return table;
}

struct VectorTable {
  const void* initial_stack_pointer;
  Handlers handlers;
};
static_assert(sizeof(VectorTable) == VECTOR_ENTRIES * 4u, "128 words");

}  // namespace

// Built at compile time (constinit): nothing runs before the table is valid.
extern "C" __attribute__((section(".vectors"), used)) constinit const VectorTable vector_table = {
    __stack_top, Vector_handlers()};

// No run-time library start files are linked; the library's initialisation
// calls this hook, which has nothing to do.
extern "C" void _init(void) {}

// Everything between reset and main except the stack pointer, in the order
// the firmware relies on. The two word loops stay loops: the compiler would
// otherwise turn them into calls of the library's memcpy and memset, 470
// bytes of code run once for 20 and 336 bytes of data.
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void Reset_sequence(void) {
  SystemInit();
  // Sizes from the symbols' addresses: they mark the ends of linker sections,
  // not C++ objects that pointers could be compared across.
  const uintptr_t data_words = ((uintptr_t)__data_end - (uintptr_t)__data_start) / 4u;
  for (uintptr_t n = 0; n < data_words; ++n) {
    __data_start[n] = __data_load[n];
  }
  const uintptr_t bss_words = ((uintptr_t)__bss_end - (uintptr_t)__bss_start) / 4u;
  for (uintptr_t n = 0; n < bss_words; ++n) {
    __bss_start[n] = 0u;
  }
  SCB->VTOR = (uint32_t)&vector_table;
  __DSB();
  SystemCoreClockUpdate();  // SystemInit's value was overwritten by the copy above
  __libc_init_array();      // its constructor tables are empty
}

// A debugger's reset may enter here with any stack pointer, so it is set first;
// it is set again for main, whose frame then starts at the top of the stack.
extern "C" __attribute__((naked, noreturn)) void Reset_Handler(void) {
  __asm volatile(
      "ldr r0, =__stack_top\n"
      "msr msp, r0\n"
      "bl Reset_sequence\n"
      "ldr r0, =__stack_top\n"
      "msr msp, r0\n"
      "bl main\n"
      "b .\n");
}
