// libFuzzer target over the firmware's serial path (see serial_fuzz_harness.h);
// built and run by scripts/fuzz_serial.sh. A failed check aborts with its reason.
#include <cstdio>
#include <cstdlib>

#include "serial_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = serial_fuzz::run(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "serial fuzz: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
