// The firmware's globals of the image and of the host build, kept equal on
// request: the simulator's recorders and event log read the host build's
// globals (Status_register, ...), and the image keeps its own in emulated RAM.
//
// Pairs are found by name in the two symbol tables (the image's and this
// program's own): every variable of the image in RAM whose name the host
// build's firmware state also holds, with the same size. Nothing is listed by
// hand, so a new global is mirrored without a change here; one that exists
// only on one side is reported by unmatched().
#ifndef TOVANE_EMU_GLOBALS_MIRROR_H
#define TOVANE_EMU_GLOBALS_MIRROR_H

#include <cstdint>
#include <string>
#include <vector>

#include "cortex_m4.h"

namespace tovane::emu {

class GlobalsMirror {
 public:
  // Throws std::runtime_error when this program's own symbols cannot be read.
  explicit GlobalsMirror(CortexM4& cpu);

  void to_host();   // image -> host build
  void to_image();  // host build -> image

  struct Pair {
    std::string name;
    uint32_t image_address;
    unsigned char* host;
    uint32_t size;
  };
  const std::vector<Pair>& pairs() const { return pairs_; }
  const std::vector<std::string>& unmatched() const { return unmatched_; }

 private:
  CortexM4& cpu_;
  std::vector<Pair> pairs_;
  std::vector<std::string> unmatched_;
};

}  // namespace tovane::emu

#endif
