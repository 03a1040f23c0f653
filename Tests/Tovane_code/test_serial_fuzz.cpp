// A short seeded run of the serial fuzz harness (the long run is
// scripts/fuzz_serial.sh, with libFuzzer): random programs of received bytes,
// monitor passes and line time, each checked for whole replies on the line, no
// lost or repeated byte, and an untouched controller state.
#include <random>
#include <string>
#include <vector>

#include "../fuzz/serial_fuzz_harness.h"
#include "firmware_test.h"

namespace {

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

class SerialFuzz : public FirmwareTest {};

TEST_F(SerialFuzz, SeededProgramsKeepTheLineWhole) {
  std::mt19937 random(20261216u);
  int failures = 0;
  for (int run = 0; run < 400 && failures < 3; ++run) {
    std::vector<uint8_t> program(std::uniform_int_distribution<size_t>(0, 400)(random));
    // Uniform bytes: a quarter each of raw bytes, requests, passes and time.
    for (auto& b : program) b = static_cast<uint8_t>(random());
    const std::string failure = serial_fuzz::run(program.data(), program.size());
    if (!failure.empty()) {
      ++failures;
      ADD_FAILURE() << "run " << run << ": " << failure << "\nprogram: " << hex(program);
    }
  }
}

// Requests arriving faster than the replies can leave, with passes in between:
// the case the whole-reply rule exists for.
TEST_F(SerialFuzz, RequestFloodWithPassesKeepsRepliesWhole) {
  std::vector<uint8_t> program;
  for (int k = 0; k < 60; ++k) {
    program.push_back(static_cast<uint8_t>(1u | ((k % 4u) << 2)));  // J, j, M, m in turn
    program.push_back(2u | (5u << 2));                              // a pass with line time inside
    program.push_back(3u | (10u << 2));                             // 20000 clocks
  }
  EXPECT_EQ(serial_fuzz::run(program.data(), program.size()), "");
}

}  // namespace
