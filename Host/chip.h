// The host chip model's register blocks: where each lives, its name for
// messages, and putting all of them back to their reset values.
#ifndef TOVANE_HOST_CHIP_MODEL_H
#define TOVANE_HOST_CHIP_MODEL_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace tovane::host {

struct Block {
  const char* name;
  void* base;
  std::size_t size;
  uint32_t chip_address;  // where the block sits on the chip (the register layer's base)
};

// Every block of the model, each with its chip address: the emulated image's
// accesses reach the cells through this one table.
std::span<const Block> all_blocks();

// The block that holds `cell`, or nullptr.
const Block* find_block(const void* cell);

// Every register of every block to its reset value (what the firmware relies
// on: zero except where a block documents otherwise). Hooks and log untouched.
void reset_registers();

}  // namespace tovane::host

#endif
