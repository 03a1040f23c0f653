// The XMC4200's CPU running the image: a Cortex-M4F in the Unicorn engine,
// with the exception model and the clock that Unicorn does not have.
//
// What it models:
// - memory: the image's loadable segments in a 256 KB flash seen at
//   0x0C000000 (cached view) and 0x08000000 (uncached view of the same bytes),
//   PSRAM 16 KB at 0x1FFFC000, DSRAM1 24 KB at 0x20000000 (as the linker
//   script lays them out), and every register block of the chip model at the
//   register layer's own base addresses (host::all_blocks()): a load or store
//   there is a read or write of that cell through the host bus, with its
//   hooks. Any other address faults.
// - exceptions, decided at the start of every translated block: NVIC enable
//   and priority bytes, SysTick's priority byte, BASEPRI and PRIMASK as the
//   image sets them; preemption by priority (equal never preempts, the lower
//   exception number first on a tie); the 8-word frame with 8-byte alignment,
//   plus the 18-word floating-point frame when the interrupted code had live
//   floating-point state, stacked lazily as FPCCR.LSPEN asks (the registers
//   are written into the reserved space when the handler first uses the FPU);
//   EXC_RETURN and tail-chaining; HardFault on an access to no memory, an
//   undefined instruction, or a floating-point instruction while CPACR denies
//   the FPU (Unicorn would run it).
// - time: every block is charged the Cortex-M4 cycles of its instructions
//   (cycle_table.h), plus the exception costs; the chip model's kernel is
//   advanced to the same instant, in kernel clocks at the core clock that the
//   clock registers set, at the start of each block.
// What it does not model: MPU, bus faults' precise addresses, PSP or
//   unprivileged thread mode, sleep, debug; a register access takes place at
//   the time of the start of its block (at most a few tens of clocks early).
#ifndef TOVANE_EMU_CORTEX_M4_H
#define TOVANE_EMU_CORTEX_M4_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chip_clock.h"
#include "cycle_table.h"
#include "elf_file.h"
#include "kernel.h"

struct uc_struct;
struct uc_context;

namespace tovane::emu {

inline constexpr uint32_t kFlashBase = 0x0C000000u;
inline constexpr uint32_t kFlashUncached = 0x08000000u;
inline constexpr uint32_t kFlashSize = 256u * 1024u;
inline constexpr uint32_t kPsramBase = 0x1FFFC000u;
inline constexpr uint32_t kPsramSize = 16u * 1024u;
inline constexpr uint32_t kDsramBase = 0x20000000u;
inline constexpr uint32_t kDsramSize = 24u * 1024u;

// Where call() returns to: a branch there ends the call (nothing runs there).
inline constexpr uint32_t kCallReturn = 0xFFFFFE00u;

inline constexpr int kHardFault = 3;
inline constexpr int kSysTickException = 15;

// Cycles of one kind of activity: calls, instructions, cycles per call.
struct Tally {
  uint64_t calls = 0;
  uint64_t instructions = 0;
  uint64_t cycles = 0;
  uint64_t min_cycles = ~uint64_t{0};
  uint64_t max_cycles = 0;
  uint64_t last_cycles = 0, last_instructions = 0;
  void add(uint64_t c, uint64_t instr) {
    last_cycles = c;
    last_instructions = instr;
    ++calls;
    instructions += instr;
    cycles += c;
    if (c < min_cycles) min_cycles = c;
    if (c > max_cycles) max_cycles = c;
  }
};

// The core's registers at one instant (general, floating-point and special),
// kept to start the code there again later.
class CoreRegisters {
 public:
  CoreRegisters() = default;
  CoreRegisters(CoreRegisters&& other) noexcept : context_(other.context_) { other.context_ = nullptr; }
  CoreRegisters& operator=(CoreRegisters&& other) noexcept;
  CoreRegisters(const CoreRegisters&) = delete;
  CoreRegisters& operator=(const CoreRegisters&) = delete;
  ~CoreRegisters();
  bool empty() const { return context_ == nullptr; }

 private:
  friend class CortexM4;
  uc_context* context_ = nullptr;
};

class CortexM4 {
 public:
  // Loads the image; the chip model must have been reset (host::reset()).
  // Throws std::runtime_error when the image does not fit or the engine fails.
  CortexM4(const ElfFile& image, const ClockOptions& clock = {});
  ~CortexM4();
  CortexM4(const CortexM4&) = delete;
  CortexM4& operator=(const CortexM4&) = delete;

  // Power-on reset: memory loaded, stack painted, SP and PC from the vector table.
  void reset();

  // Runs until the kernel's time reaches `until`, or stop() from a callback.
  void run_until(host::Cycles until);
  void stop() { stop_requested_ = true; }

  // Time as the host build's closed loop charges it, for comparing the two:
  // from now on the code takes no kernel time; each main-loop pass (from one
  // start of a block holding `pass_start` in thread mode to the next) is
  // charged `pass_clocks`, stepped event by event, and every interrupt an
  // event raises runs at that event's time, before the next event.
  void use_host_timing(uint32_t pass_start, host::Cycles pass_clocks);

  // Calls `function` (an address of the image) in thread mode with the given
  // arguments and runs it to its return, interrupts taken as they come.
  // Returns false when it did not return within `max_cycles`.
  bool call(uint32_t function, uint64_t max_cycles = 10000000u) {
    start_call(function);
    return run_to_return(max_cycles);
  }
  // The same in two steps, for tests that act between instructions:
  // start_call() sets up the call (nothing runs), run_to_return() runs it.
  void start_call(uint32_t function);
  bool run_to_return(uint64_t max_cycles = 10000000u);
  // Runs thread-mode code, interrupts taken as they come, until a block
  // that holds `address` is about to start after one that does not: the
  // code reaches it, or comes back to it (one pass of a loop that holds it).
  // Stops before that block runs. False when that did not happen within
  // `max_cycles`.
  bool run_to(uint32_t address, uint64_t max_cycles = 10000000u);
  // The core's registers now, and back to them (memory untouched).
  CoreRegisters registers() const;
  void set_registers(const CoreRegisters& saved);
  // For tests that place an event before one instruction: `action` runs just
  // before the instruction number `instruction` (counted from now, 0 = the
  // next one) executes, and whatever it made pending is taken right there if
  // it may preempt. Inside an IT block it waits for the block's end (the engine
  // cannot save the IT state there). Per-instruction hooks slow the engine
  // down: tests only.
  void before_instruction(uint64_t instruction, std::function<void()> action);
  bool before_instruction_done() const { return inject_action_ == nullptr; }

  // Takes the most urgent pending exception that may preempt now, if any, as
  // the core would before the next instruction. Returns whether it did.
  bool take_pending();

  // An interrupt request (SysTick is -1), from the chip model.
  void raise(int irqn);
  bool pending(int exception) const { return pending_[exception]; }
  int active_exception() const { return active_.empty() ? 0 : active_.back().exception; }
  bool in_handler() const { return !active_.empty(); }

  // Told when a handler (by exception number) starts, and when it has returned.
  void set_handler_started(std::function<void(int)> f) { handler_started_ = std::move(f); }
  void set_handler_done(std::function<void(int)> f) { handler_done_ = std::move(f); }

  // Memory of the image (RAM or flash), for tests and the globals' mirror.
  uint8_t* memory(uint32_t address, uint32_t size);
  uint32_t read32(uint32_t address);
  void write32(uint32_t address, uint32_t value);
  uint32_t reg(int uc_reg) const;
  void set_reg(int uc_reg, uint32_t value);
  uint32_t pc() const;

  const ElfFile& image() const { return image_; }
  const ChipClock& clock() const { return clock_; }
  uint64_t cycles() const { return cycles_; }
  uint64_t instructions() const { return instructions_; }
  bool faulted() const { return fault_count_ != 0; }
  const std::string& last_fault() const { return last_fault_; }

  // Per exception (index = exception number): runs, instructions and cycles,
  // from the first clock of the entry to the last of the return, without the
  // time of handlers that preempted it.
  const Tally& handler_tally(int exception) const { return handler_tally_[exception]; }
  // Cycles and instructions of all handlers so far (outermost ones, nested included).
  uint64_t handler_cycles() const { return handler_cycles_; }
  uint64_t handler_instructions() const { return handler_instructions_; }
  // Deepest the stack reached, in bytes below its top (from the painted stack).
  uint32_t deepest_stack() const;
  uint32_t stack_size() const { return stack_top_ - stack_bottom_; }

  // Called at the start of every block that holds `address`, before the
  // block runs: a mark inside a block counts, as code may reach it falling
  // through (for the main loop's pass and its services).
  void on_address(uint32_t address, std::function<void()> f);
  // Told every block of thread-mode code once it has run: its start address,
  // its cycles (branch refill included) and instructions. Where a pass's
  // cycles go, block by block.
  void set_thread_block_ran(std::function<void(uint32_t, uint32_t, uint32_t)> f) { thread_block_ran_ = std::move(f); }

 private:
  struct Block {
    BlockCost cost;
    bool known = false;
  };
  struct Active {
    int exception;
    int priority;
    uint64_t start_cycles, start_instructions;
    uint64_t nested_cycles = 0, nested_instructions = 0;
  };

  struct PageContext {
    CortexM4* cpu;
    uint32_t address;
  };

  static void block_hook(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void code_hook(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void interrupt_hook(uc_struct* uc, uint32_t number, void* self);
  static bool unmapped_hook(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* self);
  static uint64_t mmio_read(uc_struct* uc, uint64_t offset, unsigned size, void* page);
  static void mmio_write(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value, void* page);

  void on_block(uint32_t address, uint32_t size);
  void rebase_clock();
  host::Cycles kernel_time() const;
  void advance_time();
  bool host_timing_pass(uint32_t address, uint32_t size);
  void register_fault(const char* what, uint32_t address, unsigned size);
  void start_handler(int exception, uint32_t exc_return, uint64_t start_cycles);
  void finish_handler(const Active& done);
  void preserve_fp_state();
  bool store_words(uint32_t address, const uint32_t* words, unsigned n);
  bool load_words(uint32_t address, uint32_t* words, unsigned n);
  uint32_t read32_any(uint32_t address);
  int priority_of(int exception) const;
  bool enabled(int exception) const;
  int execution_priority() const;
  int most_urgent_pending(int below) const;
  void enter(int exception, uint32_t return_address);
  void exception_return(uint32_t exc_return);
  void fault(const std::string& why);
  void run_engine(uint32_t start, uint64_t count);
  bool run_until_set(const bool& done, uint64_t max_cycles);
  void note_handler_time(uint64_t cycles, uint64_t instructions);
  void* cell_at(uint32_t address, unsigned size);

  const ElfFile& image_;
  uc_struct* uc_ = nullptr;
  std::vector<uint8_t> flash_, psram_, dsram_;
  std::vector<uint8_t> trap_page_;
  std::vector<Block> blocks_;  // by (address - flash) / 2
  std::vector<std::unique_ptr<PageContext>> mmio_pages_;
  Block ram_block_;
  ChipClock clock_;

  uint64_t cycles_ = 0, instructions_ = 0;
  const Block* previous_ = nullptr;
  uint32_t previous_start_ = 0, previous_end_ = 0;
  uint64_t kernel_cycles_base_ = 0;   // core cycles at the last clock change
  host::Cycles kernel_time_base_ = 0;
  uint32_t core_hz_ = 0;
  host::Cycles next_kernel_event_ = 0;
  host::Cycles run_until_ = host::kNever;
  uint64_t call_limit_ = ~uint64_t{0};
  bool stop_requested_ = false;
  bool returned_ = false;
  static constexpr uint32_t kNoAddress = 1u;  // no block starts at an odd address
  uint32_t run_to_ = kNoAddress;
  bool run_to_left_ = false, run_to_reached_ = false;

  std::array<bool, 128> pending_{};
  int pending_count_ = 0;
  std::vector<Active> active_;
  bool lazy_fp_pending_ = false;
  uint32_t lazy_fp_address_ = 0;
  bool access_fault_ = false;
  std::string access_fault_what_;
  uint64_t fault_count_ = 0;
  std::string last_fault_;

  std::array<Tally, 128> handler_tally_{};
  uint64_t handler_cycles_ = 0, handler_instructions_ = 0;  // outermost handlers, entry and return included
  std::vector<std::pair<uint32_t, std::function<void()>>> address_actions_;
  std::function<void(int)> handler_started_, handler_done_;
  std::function<void(uint32_t, uint32_t, uint32_t)> thread_block_ran_;
  bool code_hook_added_ = false;
  bool host_timing_ = false;
  uint32_t pass_start_ = 0;
  host::Cycles pass_clocks_ = 0, pass_target_ = host::kNever;
  bool pass_body_ran_ = false;
  uint64_t inject_countdown_ = 0;
  int it_left_ = 0;  // instructions of the current IT block still to come
  std::function<void()> inject_action_;
  uint32_t stack_bottom_ = 0, stack_top_ = 0;
};

}  // namespace tovane::emu

#endif
