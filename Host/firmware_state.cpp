// Reset of the firmware's globals on the host. The firmware defines every global
// with TOVANE_GLOBAL, which on the host puts it into the section "tovane_state";
// its initial image is copied once before anything runs and copied back on
// every reset, so a new global is covered without being listed anywhere.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host.h"

extern "C" {
extern unsigned char __start_tovane_state[];
extern unsigned char __stop_tovane_state[];
}

namespace tovane::host {
namespace {

std::vector<unsigned char>& initial_image() {
  static std::vector<unsigned char> image;
  return image;
}

// Plain byte loops: the sanitizers would otherwise see one access spanning many
// separate globals.
__attribute__((no_sanitize("address"))) void copy_bytes(unsigned char* to, const unsigned char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

const bool image_taken = [] {
  const auto n = static_cast<std::size_t>(__stop_tovane_state - __start_tovane_state);
  initial_image().resize(n);
  copy_bytes(initial_image().data(), __start_tovane_state, n);
  return true;
}();

}  // namespace

void reset_firmware_state() {
  (void)image_taken;
  copy_bytes(__start_tovane_state, initial_image().data(), initial_image().size());
}

}  // namespace tovane::host
