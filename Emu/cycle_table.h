// Cortex-M4 instruction timing, from ARM's Cortex-M4 technical reference
// manual (instruction set summary and exception timing), for the code the
// emulator runs.
//
// Assumptions (stated, not measured on a board):
// - zero flash wait states: every fetch in one clock (the image runs its loop
//   from the flash's cached view; a cache miss or the 3 wait states of the
//   80 MHz flash are not charged);
// - a taken branch costs 1 + P with P = kRefill = 2, the middle of the
//   manual's 1..3 (P depends on the alignment and width of the target);
// - loads 2 clocks, 1 when they follow another load or store (pipelined);
//   stores 1; LDM/STM/PUSH/POP 1 + N;
// - SDIV/UDIV 2..12 depending on the operands: charged 12, the worst case;
// - VDIV and VSQRT 14; VMLA/VMLS/VNMLA/VNMLS and the fused forms 3;
//   VLDR/VSTR 2; VLDM/VSTM/VPUSH/VPOP 1 + N; other VFP data processing 1;
// - every other instruction, conditional ones skipped in an IT block
//   included, 1 clock.
// Exceptions: entry 12, return 10, tail-chain 6, lazy floating-point
// stacking 17 (charged by the exception model, not here).
// What it does not model: bus contention, register dependencies that stall
// the pipeline, branch speculation, the flash prefetch.
#ifndef TOVANE_EMU_CYCLE_TABLE_H
#define TOVANE_EMU_CYCLE_TABLE_H

#include <cstdint>

namespace tovane::emu {

inline constexpr uint32_t kRefill = 2;
inline constexpr uint32_t kExceptionEntry = 12;
inline constexpr uint32_t kExceptionReturn = 10;
inline constexpr uint32_t kTailChain = 6;
inline constexpr uint32_t kLazyFpStacking = 17;

struct BlockCost {
  uint32_t cycles = 0;        // if it falls through at its end (no taken branch)
  uint32_t instructions = 0;
  bool uses_fp = false;       // holds a floating-point (coprocessor 10/11) instruction
};

// Cost of the Thumb-2 code `code[0..size)` run from start to end. Branches
// are charged 1 here; whoever runs the code adds kRefill whenever control did
// not fall through to the next address (branch, POP/LDR into the PC, BX).
BlockCost cost_of_block(const uint8_t* code, uint32_t size);

// Cost of one instruction; `after_memory` says whether the previous one was a
// single load or store (pipelining). Sets `is_memory` and `uses_fp`; returns
// its size in bytes through `length`.
uint32_t cost_of_instruction(const uint8_t* code, bool after_memory, bool& is_memory, bool& uses_fp,
                             uint32_t& length);

}  // namespace tovane::emu

#endif
