/*
 * Runs the image in the Unicorn engine one translated block at a time and adds time, exceptions
 * and register cells around it. The engine calls on_block() before each block: it charges the
 * block that just ended, moves the chip model's kernel to that instant, and then enters a pending
 * exception, stops the engine or lets the block run. Loads and stores in register pages go through
 * the host bus, whose hooks may raise interrupts or change the clock; the next block start acts on
 * them. Access faults are only noted inside engine callbacks and become a HardFault afterwards.
 * The run functions resume from pc() until their own condition holds.
 */
#include "cortex_m4.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bus.h"
#include "chip.h"
#include "cortex_m4_constants.h"
#include "host.h"

namespace tovane::emu {

namespace {
using namespace core;
}  // namespace

// `image` is kept by reference and must outlive the CPU. blocks_ has one entry per halfword of
// flash, since a Thumb instruction can start at any even address.
CortexM4::CortexM4(const ElfFile& image, const ClockOptions& clock)
    : image_(image),
      flash_(kFlashSize, 0xFF),
      psram_(kPsramSize, 0),
      dsram_(kDsramSize, 0),
      trap_page_(0x1000, 0),
      blocks_(kFlashSize / 2),
      clock_(clock, [this] { return cycles_; }) {
  if (!image_.is_arm32()) {
    throw std::runtime_error(image_.path() + ": not an ARM image");
  }
  const auto bottom = image_.symbol("__stack_bottom");
  const auto top = image_.symbol("__stack_top");
  if (!bottom || !top) throw std::runtime_error(image_.path() + ": no __stack_bottom/__stack_top symbols");
  stack_bottom_ = static_cast<uint32_t>(bottom->value);
  stack_top_ = static_cast<uint32_t>(top->value);

  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
  // Unicorn accepts a CPU model only before its other calls set the engine up, so this comes ahead
  // of the memory maps.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "CPU model");
  // The engine works directly on these buffers, so the vectors must never be resized; reset() only
  // refills them. Mapping flash_ twice makes both views show the same bytes.
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "flash");
  check(uc_mem_map_ptr(uc_, kFlashUncached, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "flash alias");
  check(uc_mem_map_ptr(uc_, kPsramBase, kPsramSize, UC_PROT_ALL, psram_.data()), "PSRAM");
  check(uc_mem_map_ptr(uc_, kDsramBase, kDsramSize, UC_PROT_ALL, dsram_.data()), "DSRAM1");
  // The trap page: code never runs there, the block hook catches every branch into it.
  for (std::size_t i = 0; i + 1 < trap_page_.size(); i += 2) {
    trap_page_[i] = 0xFE;  // b .
    trap_page_[i + 1] = 0xE7;
  }
  check(uc_mem_map_ptr(uc_, kTrapPage, trap_page_.size(), UC_PROT_READ | UC_PROT_EXEC, trap_page_.data()), "trap");

  // Every page that holds a register block of the chip model.
  std::vector<uint32_t> pages;
  for (const host::Block& b : host::all_blocks()) {
    // A block need not start on a page boundary: one at 0x40000F00 of 0x200 bytes needs the pages
    // 0x40000000 and 0x40001000.
    for (uint32_t p = b.chip_address & ~0xFFFu; p < b.chip_address + b.size; p += 0x1000u) pages.push_back(p);
  }
  std::sort(pages.begin(), pages.end());
  // Several blocks can share a page, and the engine refuses to map the same page twice.
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  for (uint32_t p : pages) {
    // The engine keeps the context's address, so each context has its own allocation that stays
    // put while the vector grows. The callbacks get only an offset into the page and need the
    // context to rebuild the full address.
    mmio_pages_.push_back(std::make_unique<PageContext>(PageContext{this, p}));
    check(uc_mmio_map(uc_, p, 0x1000, mmio_read, mmio_pages_.back().get(), mmio_write, mmio_pages_.back().get()),
          "register page");
  }

  uc_hook hook;
  // A begin address (1) above the end address (0) tells Unicorn to call the hook for all
  // addresses.
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_hook), this, 1, 0), "interrupt hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_FETCH_PROT | UC_HOOK_MEM_WRITE_PROT,
                    reinterpret_cast<void*>(unmapped_hook), this, 1, 0),
        "fault hook");

  // A change of the clock tree changes how long a core clock lasts.
  for (const auto* cell : {&SCU_CLK->SYSCLKCR, &SCU_CLK->CPUCLKCR, &SCU_PLL->PLLCON0, &SCU_PLL->PLLCON1}) {
    // rebase_clock() reads the cells again, so it relies on the bus storing the value before it
    // calls this hook.
    host::bus().on_write(cell, [this](uint32_t) { rebase_clock(); });
  }
  // Software-set and -cleared pending bits.
  for (unsigned n = 0; n < 4; ++n) {
    host::bus().on_write(&NVIC->ISPR[n], [this, n](uint32_t v) {
      // Bit 20 of ISPR[2] is interrupt 64 + 20 = 84, the UART byte received.
      for (unsigned b = 0; b < 32; ++b) if (v & (1u << b)) raise(static_cast<int>(32 * n + b));
      // The pending state lives in pending_ alone; the cell keeps no copy.
      NVIC->ISPR[n].set_raw(0);
    });
    host::bus().on_write(&NVIC->ICPR[n], [this, n](uint32_t v) {
      for (unsigned b = 0; b < 32; ++b) {
        const int e = static_cast<int>(16 + 32 * n + b);
        // pending_ is indexed by exception number, 16 above the interrupt number. The bound
        // matters for ICPR[3], where bit 16 would already give 16 + 96 + 16 = 128. The count drops
        // only for an entry that was set, so it stays equal to the number of set entries.
        if ((v & (1u << b)) && e < 128 && pending_[e]) {
          pending_[e] = false;
          --pending_count_;
        }
      }
      NVIC->ICPR[n].set_raw(0);
    });
  }
  host::interrupts().set_external_cpu([this](int irqn) { raise(irqn); });
  reset();
}

CortexM4::~CortexM4() {
  // Detached first, so that an interrupt raised later cannot call into a destroyed CPU.
  host::interrupts().set_external_cpu(nullptr);
  if (uc_ != nullptr) uc_close(uc_);
}

// Restores memory, counters, exception state and core registers. Host timing, address marks and
// callbacks stay as set. VTOR is the one register cell written here; the others keep their values.
void CortexM4::reset() {
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  std::fill(psram_.begin(), psram_.end(), 0);
  std::fill(dsram_.begin(), dsram_.end(), 0);
  for (const ElfSegment& s : image_.segments()) {
    if (s.bytes.empty()) continue;
    // Segments go to their load address, not their run address, so initialized data stored in
    // flash is left for the image's startup code to copy.
    uint8_t* at = memory(static_cast<uint32_t>(s.load_address), static_cast<uint32_t>(s.bytes.size()));
    if (at == nullptr) throw std::runtime_error(image_.path() + ": a segment lies outside flash and RAM");
    std::memcpy(at, s.bytes.data(), s.bytes.size());
  }
  // Painting follows the zero fill, which would wipe it. deepest_stack() depends on untouched
  // words still holding this value.
  for (uint32_t a = stack_bottom_; a + 4 <= stack_top_; a += 4) write32(a, kStackPaint);
  std::fill(blocks_.begin(), blocks_.end(), Block{});
  // The copies above went straight into the host buffer, so the engine could otherwise go on
  // running translations of the old bytes.
  uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);

  cycles_ = instructions_ = 0;
  previous_ = nullptr;
  pending_.fill(false);
  pending_count_ = 0;
  active_.clear();
  lazy_fp_pending_ = false;
  access_fault_ = false;
  fault_count_ = 0;
  handler_tally_.fill(Tally{});
  handler_cycles_ = handler_instructions_ = 0;
  rebase_clock();

  // The boot ROM leaves the vector table at the start of flash.
  SCB->VTOR.set_raw(kFlashBase);
  const uint32_t zero = 0;
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) set_reg(r, zero);
  set_reg(UC_ARM_REG_BASEPRI, 0);
  set_reg(UC_ARM_REG_PRIMASK, 0);
  set_reg(UC_ARM_REG_CONTROL, 0);
  set_reg(UC_ARM_REG_MSP, read32(kFlashBase));
  // The architecture's reset value of LR. With no handler active, a return to it ends in
  // on_block()'s fault branch.
  set_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
  set_reg(UC_ARM_REG_PC, read32(kFlashBase + 4u));
}

uint8_t* CortexM4::memory(uint32_t address, uint32_t size) {
  auto in = [&](uint32_t base, std::vector<uint8_t>& m) -> uint8_t* {
    // Written with subtractions so that an address near the top of the range cannot wrap. Four
    // bytes at 0x1FFFFFFE have offset 0x3FFE, above 0x4000 - 4, so an access running from PSRAM
    // into DSRAM1 gives null.
    if (address >= base && size <= m.size() && address - base <= m.size() - size) return m.data() + (address - base);
    return nullptr;
  };
  if (uint8_t* p = in(kFlashBase, flash_)) return p;
  if (uint8_t* p = in(kFlashUncached, flash_)) return p;
  if (uint8_t* p = in(kPsramBase, psram_)) return p;
  return in(kDsramBase, dsram_);
}

uint32_t CortexM4::read32(uint32_t address) {
  const uint8_t* p = memory(address, 4);
  if (p == nullptr) throw std::runtime_error("emulator: no memory at the address read");
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Writes the host buffer directly, so it can change flash, which the image itself cannot.
void CortexM4::write32(uint32_t address, uint32_t value) {
  uint8_t* p = memory(address, 4);
  if (p == nullptr) throw std::runtime_error("emulator: no memory at the address written");
  std::memcpy(p, &value, 4);
}

uint32_t CortexM4::reg(int uc_reg) const {
  uint32_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return v;
}

void CortexM4::set_reg(int uc_reg, uint32_t value) { uc_reg_write(uc_, uc_reg, &value); }

uint32_t CortexM4::pc() const { return reg(UC_ARM_REG_PC); }

// ------------------------------------------------------------------ time

void CortexM4::rebase_clock() {
  // The order matters: the time so far must be worked out with the old base and the old rate
  // before either is replaced. cycles_ does not yet include the block that wrote the clock
  // register, so the new rate counts from that block's start.
  kernel_time_base_ = kernel_time();
  kernel_cycles_base_ = cycles_;
  core_hz_ = clock_.core_hz();
}

host::Cycles CortexM4::kernel_time() const {
  // The rate is 0 until the first rebase_clock(), which then starts from the kernel's own time.
  if (core_hz_ == 0) return host::kernel().now();
  const uint64_t delta = cycles_ - kernel_cycles_base_;
  if (core_hz_ == host::kCoreClockHz) return kernel_time_base_ + delta;
  // At 24 MHz, 300 core cycles are 300 * 80 / 24 = 1000 kernel clocks. Counting from the last
  // clock change keeps the rounding from adding up.
  return kernel_time_base_ + delta * host::kCoreClockHz / core_hz_;
}

void CortexM4::use_host_timing(uint32_t pass_start, host::Cycles pass_clocks) {
  host_timing_ = true;
  // Block addresses are even, so a Thumb bit in the given address is dropped.
  pass_start_ = pass_start & ~1u;
  pass_clocks_ = pass_clocks;
  pass_target_ = host::kNever;
  pass_body_ran_ = false;
}

// Host timing: at the start of a pass whose body has run, the kernel moves on
// by one pass, one event at a time; an interrupt it raises is entered here
// (true), and the pass start is reached again when the handlers return. The
// pass starts with the block that holds `pass_start_`.
bool CortexM4::host_timing_pass(uint32_t address, uint32_t size) {
  // Handler blocks neither charge a pass nor count as its body.
  if (!active_.empty()) return false;
  // Unsigned test for "the block holds pass_start_": an address below the block wraps to a huge
  // offset and fails as well. The tests in on_block() work the same way.
  if (pass_start_ - address >= size) {
    pass_body_ran_ = true;
    return false;
  }
  // A target still set means an interrupt cut this pass short; the pass then goes on to the same
  // target and is not charged again.
  if (pass_target_ == host::kNever) {
    if (!pass_body_ran_) return false;
    // The pass is cut at run_until_, so the kernel does not run beyond the time asked for.
    pass_target_ = std::min(run_until_, host::kernel().now() + pass_clocks_);
  }
  host::Kernel& k = host::kernel();
  while (k.run_next(pass_target_)) {
    if (pending_count_ != 0) {
      const int e = most_urgent_pending(execution_priority());
      if (e != kNoException) {
        enter(e, address);
        return true;
      }
    }
  }
  k.run_until(pass_target_);
  pass_target_ = host::kNever;
  pass_body_ran_ = false;
  return false;
}

void CortexM4::advance_time() {
  // Under host timing only host_timing_pass() moves the kernel, so handlers take no kernel time.
  if (host_timing_) return;
  const host::Cycles t = kernel_time();
  if (t > host::kernel().now()) host::kernel().run_until(t);
}

// ------------------------------------------------------------------ engine

void CortexM4::run_engine(uint32_t start, uint64_t count) {
  // Bit 0 marks Thumb code. A count of 0 sets no limit, so the engine runs until a hook stops it
  // or it fails.
  const uc_err err = uc_emu_start(uc_, start | 1u, 0, 0, count);
  // The access fault is checked too, because a failed register access does not stop the engine and
  // can leave err at UC_ERR_OK.
  if (err == UC_ERR_OK && !access_fault_) return;
  // The engine stopped on a fault: the core takes HardFault with the faulting
  // instruction as the return address.
  std::string why = access_fault_ ? access_fault_what_ : std::string("engine: ") + uc_strerror(err);
  char at[64];
  std::snprintf(at, sizeof at, " at 0x%08x", pc());
  why += at;
  access_fault_ = false;
  // The block did not run to its end, so it is not charged.
  previous_ = nullptr;
  fault(why);
  enter(kHardFault, pc());
}

void CortexM4::run_until(host::Cycles until) {
  run_until_ = until;
  stop_requested_ = false;
  // The engine may stop early, for instance on a fault that has just entered HardFault, and is
  // then resumed from the new pc(). on_block() stops it once the kernel reaches run_until_.
  while (!stop_requested_ && host::kernel().now() < until) {
    run_engine(pc(), 0);
  }
  run_until_ = host::kNever;
}

void CortexM4::start_call(uint32_t function) {
  // The function's return branches to kCallReturn, where on_block() sets returned_. Arguments and
  // stack pointer are left as they are, so the caller sets the argument registers itself.
  set_reg(UC_ARM_REG_LR, kCallReturn | 1u);
  set_reg(UC_ARM_REG_PC, function | 1u);
  returned_ = false;
}

bool CortexM4::run_to_return(uint64_t max_cycles) { return run_until_set(returned_, max_cycles); }

bool CortexM4::run_to(uint32_t address, uint64_t max_cycles) {
  run_to_ = address & ~1u;
  // Both flags start false, so a run that begins inside the target block must first leave it.
  run_to_left_ = run_to_reached_ = false;
  const bool reached = run_until_set(run_to_reached_, max_cycles);
  run_to_ = kNoAddress;
  return reached;
}

// Runs until a block hook sets `done`, stop() is asked for, or `max_cycles`
// have passed; returns `done`.
bool CortexM4::run_until_set(const bool& done, uint64_t max_cycles) {
  // A stop() asked for before the run is dropped. `done` refers to a member that on_block() sets
  // while the engine runs, so the loop sees the change.
  stop_requested_ = false;
  const uint64_t limit = cycles_ + max_cycles;
  while (!done && !stop_requested_ && cycles_ < limit) {
    // on_block() compares cycles_ with this at block starts only, so the last block may overrun
    // the limit a little.
    call_limit_ = limit;
    run_engine(pc(), 0);
  }
  call_limit_ = ~uint64_t{0};
  return done;
}

CoreRegisters& CoreRegisters::operator=(CoreRegisters&& other) noexcept {
  // The old context passes to `other`, whose destructor frees it.
  std::swap(context_, other.context_);
  return *this;
}

CoreRegisters::~CoreRegisters() {
  if (context_ != nullptr) uc_context_free(context_);
}

CoreRegisters CortexM4::registers() const {
  CoreRegisters saved;
  check(uc_context_alloc(uc_, &saved.context_), "context");
  check(uc_context_save(uc_, saved.context_), "context save");
  return saved;
}

// Only the engine's registers go back; the cycle counts and the pending and active exceptions stay
// as they are.
void CortexM4::set_registers(const CoreRegisters& saved) {
  if (saved.context_ == nullptr) throw std::logic_error("emulator: no registers kept to go back to");
  check(uc_context_restore(uc_, saved.context_), "context restore");
  previous_ = nullptr;  // nothing ran in between: no block to charge
}

void CortexM4::block_hook(uc_struct*, uint64_t address, uint32_t size, void* self) {
  static_cast<CortexM4*>(self)->on_block(static_cast<uint32_t>(address), size);
}

void CortexM4::on_block(uint32_t address, uint32_t size) {
  // The block before this one has run to its end.
  if (previous_ != nullptr) {
    // A block that starts anywhere but at the end of the previous one was reached by a branch,
    // which costs the pipeline refill.
    const uint32_t cycles = previous_->cost.cycles + (address != previous_end_ ? kRefill : 0u);
    cycles_ += cycles;
    instructions_ += previous_->cost.instructions;
    // active_ still describes the block just charged, because an exception is entered or left only
    // further down.
    if (thread_block_ran_ && active_.empty()) thread_block_ran_(previous_start_, cycles, previous_->cost.instructions);
    previous_ = nullptr;
  }
  if (address >= kTrapPage) {
    // EXC_RETURN values count only while a handler is active. The engine reports the address
    // without bit 0, which is put back.
    if (address >= (kExcReturnFirst & ~1u) && !active_.empty()) {
      exception_return(address | 1u);
    } else if (address == kCallReturn) {
      returned_ = true;
      uc_emu_stop(uc_);
    } else {
      fault("branch into the system area");
      enter(kHardFault, address);
    }
    return;
  }
  // Time moves before pending exceptions are looked at, so an interrupt raised by an event due by
  // now is taken at this very block.
  advance_time();
  if (host_timing_ && host_timing_pass(address, size)) return;
  // The failed access happened in a block that has since run to its end, so the return address is
  // this block and not the faulting instruction.
  if (access_fault_) {  // a register access that no block answers
    access_fault_ = false;
    fault(access_fault_what_);
    enter(kHardFault, address);
    return;
  }
  if (pending_count_ != 0) {
    const int e = most_urgent_pending(execution_priority());
    if (e != kNoException) {
      enter(e, address);
      return;
    }
  }
  // The block has not run and previous_ is null, so resuming at this address comes through here
  // again without charging anything twice.
  if (stop_requested_ || host::kernel().now() >= run_until_ || cycles_ >= call_limit_) {
    uc_emu_stop(uc_);
    return;
  }
  // Handler blocks do not count, so an interrupt alone neither leaves the target block nor reaches
  // it.
  if (run_to_ != kNoAddress && active_.empty()) {
    if (run_to_ - address >= size) {
      run_to_left_ = true;
    } else if (run_to_left_) {
      run_to_reached_ = true;
      uc_emu_stop(uc_);
      return;
    }
  }
  // Comes after the stop checks, so a block that was stopped and then resumed calls its marks
  // once.
  for (auto& [at, action] : address_actions_) {
    if (at - address < size) action();
  }

  Block* b = nullptr;
  // An address below the flash wraps to a large offset and fails the test. Both views share an
  // entry: 0x0C000102 and 0x08000102 both use entry 0x81.
  const uint32_t offset = address - kFlashBase;
  if (offset < kFlashSize) {
    b = &blocks_[offset / 2];
  } else if (address - kFlashUncached < kFlashSize) {
    b = &blocks_[(address - kFlashUncached) / 2];
  } else {
    b = &ram_block_;  // code in RAM: costed every time
    b->known = false;
  }
  if (!b->known) {
    const uint8_t* code = memory(address, size);
    b->cost = code != nullptr ? cost_of_block(code, size) : BlockCost{};
    b->known = true;
  }
  if (b->cost.uses_fp) {
    if ((SCB->CPACR.raw() & kCpacrFull) != kCpacrFull) {
      fault("floating-point instruction while CPACR denies the FPU");
      enter(kHardFault, address);
      return;
    }
    // Must happen before the block runs, or the handler's floating-point values would be saved in
    // place of those of the interrupted code.
    if (lazy_fp_pending_) preserve_fp_state();
  }
  // Set only once the block is sure to start; each earlier return leaves it null, so a block that
  // was held back costs nothing.
  previous_ = b;
  previous_start_ = address;
  previous_end_ = address + size;
}

// The engine's own exceptions. A branch to an EXC_RETURN value is one (the
// engine's core would return from the exception itself, but it never entered
// one: the exception model is ours); anything else is a fault of the code.
void CortexM4::interrupt_hook(uc_struct*, uint32_t number, void* self) {
  auto* cpu = static_cast<CortexM4*>(self);
  const uint32_t at = cpu->pc();
  // The engine's exception exit (a branch to EXC_RETURN) and its prefetch
  // abort (the system area never executes): both mean a branch into the trap page.
  constexpr uint32_t kEnginePrefetchAbort = 3, kEngineExceptionExit = 8;
  if ((number == kEngineExceptionExit || number == kEnginePrefetchAbort) && at >= kTrapPage) {
    // The size is not used on the trap page path. previous_ is still set, so the block that made
    // the branch is charged there.
    cpu->on_block(at, 0);
    return;
  }
  char buf[80];
  std::snprintf(buf, sizeof buf, "engine exception %u at 0x%08x (undefined instruction or trap)", number, at);
  cpu->previous_ = nullptr;
  cpu->fault(buf);
  cpu->enter(kHardFault, at);
}

bool CortexM4::unmapped_hook(uc_struct* uc, int type, uint64_t address, int, int64_t, void* self) {
  auto* cpu = static_cast<CortexM4*>(self);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s at 0x%08llx", type == UC_MEM_FETCH_UNMAPPED ? "fetch from no memory" :
                type == UC_MEM_WRITE_PROT ? "write to flash" : "access to no memory",
                static_cast<unsigned long long>(address));
  cpu->access_fault_ = true;
  cpu->access_fault_what_ = buf;
  (void)uc;
  // Returning false ends uc_emu_start() with an error, and run_engine() then enters HardFault with
  // the text kept here.
  return false;
}

// ------------------------------------------------------------------ registers

void* CortexM4::cell_at(uint32_t address, unsigned size) {
  const host::Block* best = nullptr;
  for (const host::Block& b : host::all_blocks()) {
    // The access must fit in the block as a whole. Where blocks overlap, the one with the highest
    // start wins, so a small block inside a larger one takes its own addresses.
    if (address >= b.chip_address && address - b.chip_address + size <= b.size &&
        (best == nullptr || b.chip_address > best->chip_address)) {
      best = &b;
    }
  }
  if (best == nullptr) return nullptr;
  return static_cast<char*>(best->base) + (address - best->chip_address);
}

uint64_t CortexM4::mmio_read(uc_struct*, uint64_t offset, unsigned size, void* context) {
  auto* page = static_cast<PageContext*>(context);
  const uint32_t address = page->address + static_cast<uint32_t>(offset);
  // Cells are reached by byte or word; a halfword access is treated as a missing register.
  void* cell = (size == 1 || size == 4) ? page->cpu->cell_at(address, size) : nullptr;
  if (cell == nullptr) {
    page->cpu->register_fault("read", address, size);
    // The load gets 0 and the rest of its block still runs; the HardFault follows at the next
    // block start.
    return 0;
  }
  return host::bus().read(cell, size);
}

void CortexM4::mmio_write(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* context) {
  auto* page = static_cast<PageContext*>(context);
  const uint32_t address = page->address + static_cast<uint32_t>(offset);
  void* cell = (size == 1 || size == 4) ? page->cpu->cell_at(address, size) : nullptr;
  if (cell == nullptr) {
    page->cpu->register_fault("write", address, size);
    return;
  }
  host::bus().write(cell, size, static_cast<uint32_t>(value));
}

void CortexM4::register_fault(const char* what, uint32_t address, unsigned size) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%u-byte %s at 0x%08x: no register there", size, what, address);
  // Only notes the fault, as this runs inside an engine callback. A second failure in the same
  // block replaces the first one's text.
  access_fault_ = true;
  access_fault_what_ = buf;
}

}  // namespace tovane::emu
