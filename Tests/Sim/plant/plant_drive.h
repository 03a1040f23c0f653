// Gate patterns and run helpers shared by the plant tests.
#pragma once

#include <algorithm>
#include <cmath>

#include "llc_plant.h"

namespace tovane::sim::test {

enum class RectifierDrive {
  Diodes,  // SR gates never on: body diodes only
  Synced,  // each SR on with its bridge half, off 200 ns before the half ends
  Held,    // each SR on for its whole bridge half: reverse current allowed
};

// One switching period of 50 % drive: dead, high, dead, low.
inline void drive_period(LlcPlant& plant, double f_hz, double dead_s, RectifierDrive sr) {
  const double half = 0.5 / f_hz;
  const double on = half - dead_s;
  const double lead = sr == RectifierDrive::Synced ? std::min(200e-9, on) : 0.0;
  const bool gated = sr != RectifierDrive::Diodes;
  plant.advance(dead_s, {});
  plant.advance(on - lead, {true, false, gated, false});
  if (lead > 0.0) plant.advance(lead, {true, false, false, false});
  plant.advance(dead_s, {});
  plant.advance(on - lead, {false, true, false, gated});
  if (lead > 0.0) plant.advance(lead, {false, true, false, false});
}

inline void drive_periods(LlcPlant& plant, int periods, double f_hz, double dead_s, RectifierDrive sr) {
  for (int i = 0; i < periods; ++i) drive_period(plant, f_hz, dead_s, sr);
}

// Mean output voltage over `periods`, exact: the load charge over the span
// divided by its length, times the load resistance.
inline double mean_output_voltage(LlcPlant& plant, int periods, double f_hz, double dead_s,
                                  RectifierDrive sr) {
  const double q0 = plant.charge().load_c;
  const double t0 = plant.time_s();
  drive_periods(plant, periods, f_hz, dead_s, sr);
  const double mean_load_current = (plant.charge().load_c - q0) / (plant.time_s() - t0);
  return mean_load_current * plant.params().load_resistance_ohm;
}

}  // namespace tovane::sim::test
