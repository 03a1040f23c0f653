// The host chip model's register blocks: where each lives, its name for
// messages, and putting all of them back to their reset values.
#ifndef TOVANE_HOST_CHIP_MODEL_H
#define TOVANE_HOST_CHIP_MODEL_H

#include <cstddef>

namespace tovane::host {

struct Block {
  const char* name;
  void* base;
  std::size_t size;
};

// The block that holds `cell`, or nullptr.
const Block* find_block(const void* cell);

// Every register of every block to its reset value (what the firmware relies
// on: zero except where a block documents otherwise). Hooks and log untouched.
void reset_registers();

}  // namespace tovane::host

#endif
