/*
 * Scales plant quantities linearly into ADC counts, which nearest_count rounds and limits; the way
 * back from command counts to Hz does neither, so fractional counts keep their fraction.
 */
#include "sensors.h"

namespace tovane::sim {

namespace {
constexpr double kCommandOffset = 28935.515625;  // 10 Hz units at 0 counts
constexpr double kCommandSlope = 10.579345;      // 10 Hz units per count
}  // namespace

uint32_t input_voltage_counts(double volts) { return nearest_count(volts / 0.1 * 4096.0 / 8283.0, 4095.0); }

uint32_t input_current_counts(double amps) { return nearest_count(amps * 1000.0 * 4096.0 / 26230.0, 4095.0); }

// More hertz means fewer counts: 100 kHz gives 1789.86, read as 1790.
uint32_t frequency_command_counts(double hz) {
  return nearest_count((kCommandOffset - hz / 10.0) / kCommandSlope, 4095.0);
}

uint32_t capmode_counts(double tank_current_a) {
  return nearest_count(tank_current_a / kCapModeFullScaleA * 1023.0, 1023.0);
}

double frequency_of_command_counts(double c) { return (kCommandOffset - kCommandSlope * c) * 10.0; }

}  // namespace tovane::sim
