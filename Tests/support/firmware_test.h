// Test fixture: a freshly reset chip model with the firmware's globals at their
// initial values, so each test starts as after a power-on reset.
#ifndef TOVANE_TESTS_FIRMWARE_TEST_H
#define TOVANE_TESTS_FIRMWARE_TEST_H

#include <gtest/gtest.h>

#include "Tovane_main.h"
#include "Tovane_services.h"
#include "host.h"
#include "expected_sequence.h"
#include "xmc4200.h"

class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override { tovane::host::reset(); }
  void TearDown() override { tovane::host::reset(); }

  static tovane::host::Bus& bus() { return tovane::host::bus(); }
  static uint32_t pin(unsigned n) { return tovane::host::pin_code(PORT0, n); }
};

#endif
