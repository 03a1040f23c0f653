// What the emulated CPU counts about the code it runs: stack depth; actions
// at addresses.
#include <cstring>

#include "cortex_m4.h"
#include "cortex_m4_constants.h"

namespace tovane::emu {

namespace {
using namespace core;
}  // namespace

// ------------------------------------------------------------------ statistics

uint32_t CortexM4::deepest_stack() const {
  for (uint32_t a = stack_bottom_; a + 4 <= stack_top_; a += 4) {
    uint32_t v;
    std::memcpy(&v, psram_.data() + (a - kPsramBase), 4);
    if (v != kStackPaint) return stack_top_ - a;
  }
  return 0;
}

void CortexM4::on_address(uint32_t address, std::function<void()> f) {
  address_actions_.emplace_back(address & ~1u, std::move(f));
}

}  // namespace tovane::emu
