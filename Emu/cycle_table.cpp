#include "cycle_table.h"

#include <bit>

namespace tovane::emu {

namespace {

uint16_t halfword(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool is_32bit(uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

uint32_t load_cost(bool after_memory) { return after_memory ? 1u : 2u; }

uint32_t cost16(uint16_t hw, bool after_memory, bool& is_memory) {
  is_memory = false;
  if ((hw & 0xF800) == 0x4800) {  // LDR literal
    is_memory = true;
    return load_cost(after_memory);
  }
  if ((hw & 0xF000) == 0x5000) {  // LDR/STR register offset: opB 0..2 stores, 3..7 loads
    is_memory = true;
    return ((hw >> 9) & 7u) >= 3u ? load_cost(after_memory) : 1u;
  }
  if ((hw & 0xE000) == 0x6000 || (hw & 0xF000) == 0x8000 || (hw & 0xF000) == 0x9000) {  // immediate / SP relative
    is_memory = true;
    return (hw & 0x0800) ? load_cost(after_memory) : 1u;
  }
  if ((hw & 0xFE00) == 0xB400) return 1u + static_cast<uint32_t>(std::popcount(hw & 0x1FFu));  // PUSH
  if ((hw & 0xFE00) == 0xBC00) return 1u + static_cast<uint32_t>(std::popcount(hw & 0x1FFu));  // POP
  if ((hw & 0xF000) == 0xC000) return 1u + static_cast<uint32_t>(std::popcount(hw & 0xFFu));  // LDM/STM
  return 1u;  // data processing, branches, IT, CBZ
}

uint32_t cost_fp(uint16_t hw1, uint16_t hw2, bool after_memory, bool& is_memory) {
  if ((hw1 & 0xFF00) == 0xEE00 && (hw2 & 0x10) == 0) {  // VFP data processing
    const uint32_t opc1 = ((hw1 >> 4) & 0xBu);           // bits 23, 21, 20 (D masked out)
    if (opc1 == 0x8u) return 14u;                        // VDIV
    if (opc1 <= 0x1u || opc1 == 0x9u || opc1 == 0xAu) return 3u;  // VMLA/VMLS/VNMLA/VNMLS, VFMA/VFNMA
    if (opc1 == 0xBu && (hw1 & 0xFu) == 0x1u && (hw2 & 0xC0) == 0xC0) return 14u;  // VSQRT
    return 1u;
  }
  if ((hw1 & 0xFF00) == 0xEE00) return 1u;  // VMOV core <-> S, VMRS, VMSR
  if ((hw1 & 0xFFE0) == 0xEC40) return 2u;  // VMOV two core registers
  if ((hw1 & 0xFF30) == 0xED10 || (hw1 & 0xFF30) == 0xED00) {  // VLDR, VSTR
    is_memory = true;
    return 2u;
  }
  (void)after_memory;
  return 1u + (hw2 & 0xFFu);  // VLDM/VSTM/VPUSH/VPOP: 1 + number of words
}

uint32_t cost32(uint16_t hw1, uint16_t hw2, bool after_memory, bool& is_memory, bool& uses_fp) {
  is_memory = false;
  if ((hw1 & 0xEC00) == 0xEC00 && ((hw2 >> 9) & 7u) == 5u) {  // coprocessor 10/11
    uses_fp = true;
    return cost_fp(hw1, hw2, after_memory, is_memory);
  }
  if ((hw1 & 0xFE40) == 0xE800) {  // LDM/STM (and the 32-bit PUSH/POP)
    return 1u + static_cast<uint32_t>(std::popcount(hw2));
  }
  if ((hw1 & 0xFE40) == 0xE840) {  // LDRD/STRD, exclusives, table branch
    if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) return 3u;  // TBB/TBH
    is_memory = true;
    return 3u;
  }
  if ((hw1 & 0xFE00) == 0xF800) {  // single loads and stores, preload hints
    is_memory = true;
    return (hw1 & 0x10) ? load_cost(after_memory) : 1u;
  }
  if ((hw1 & 0xFFF0) == 0xFB90 || (hw1 & 0xFFF0) == 0xFBB0) return 12u;  // SDIV, UDIV: worst case
  if ((hw1 & 0xFF80) == 0xFB00) {  // MUL, MLA, MLS, SMLA.., SMUL..
    const bool accumulate = ((hw2 >> 12) & 0xFu) != 0xFu;
    return accumulate && (hw1 & 0xFFF0) == 0xFB00 ? 2u : 1u;
  }
  return 1u;  // data processing, branches, MSR, MRS, barriers
}

}  // namespace

uint32_t cost_of_instruction(const uint8_t* code, bool after_memory, bool& is_memory, bool& uses_fp,
                             uint32_t& length) {
  const uint16_t hw1 = halfword(code);
  if (!is_32bit(hw1)) {
    length = 2;
    return cost16(hw1, after_memory, is_memory);
  }
  length = 4;
  return cost32(hw1, halfword(code + 2), after_memory, is_memory, uses_fp);
}

BlockCost cost_of_block(const uint8_t* code, uint32_t size) {
  BlockCost cost;
  bool after_memory = false;
  for (uint32_t at = 0; at + 2 <= size;) {
    bool is_memory = false;
    uint32_t length = 2;
    cost.cycles += cost_of_instruction(code + at, after_memory, is_memory, cost.uses_fp, length);
    ++cost.instructions;
    after_memory = is_memory;
    at += length;
  }
  return cost;
}

}  // namespace tovane::emu
