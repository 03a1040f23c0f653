// Host time per simulated switching period of each plant variant.
//
// Runs each plant at a few operating points with ideal 50 % drive (fixed
// dead time, rectifiers gated in step with the bridge), after a warm-up that
// brings it to its periodic steady state, and prints the mean host time per
// switching period. Usage: tovane_plant_bench [periods]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "averaged_plant.h"
#include "fha.h"
#include "llc_plant.h"

namespace {

using tovane::sim::AveragedPlant;
using tovane::sim::GateState;
using tovane::sim::LlcPlant;
using tovane::sim::PlantParams;

constexpr double kDeadTime = 300e-9;

// One period: dead, high (+ SR1), dead, low (+ SR2). SRs enter after the
// bridge edge and leave 200 ns before the half-period ends.
void drive_period(LlcPlant& plant, double period, bool sr) {
  const double half = 0.5 * period;
  const double on = half - kDeadTime;
  const double sr_lead = 200e-9;
  plant.advance(kDeadTime, {});
  if (sr) {
    plant.advance(on - sr_lead, {true, false, true, false});
    plant.advance(sr_lead, {true, false, false, false});
  } else {
    plant.advance(on, {true, false, false, false});
  }
  plant.advance(kDeadTime, {});
  if (sr) {
    plant.advance(on - sr_lead, {false, true, false, true});
    plant.advance(sr_lead, {false, true, false, false});
  } else {
    plant.advance(on, {false, true, false, false});
  }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

volatile double sink = 0.0;  // keeps the optimizer from dropping the runs

void bench_switching(const char* name, double f, double load_fraction, bool sr, bool accounting,
                     long periods) {
  PlantParams p;
  p.load_resistance_ohm = 0.77 / load_fraction;
  LlcPlant plant(p);
  plant.set_energy_accounting(accounting);
  plant.precharge(0.5 * tovane::sim::fha_gain(p, f, p.load_resistance_ohm) * p.source_voltage_v /
                  p.turns_ratio);
  for (int i = 0; i < 2000; ++i) drive_period(plant, 1.0 / f, sr);
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < periods; ++i) drive_period(plant, 1.0 / f, sr);
  const double s = seconds_since(t0);
  sink = sink + plant.output_voltage();
  std::printf("%-34s %6.0f kHz %4.0f %% load  %8.1f ns/period  (Vout %.2f V, %llu mode changes/period)\n",
              name, f / 1e3, load_fraction * 100.0, s / static_cast<double>(periods) * 1e9,
              plant.output_voltage(),
              static_cast<unsigned long long>(plant.mode_changes() / static_cast<unsigned long long>(periods + 2000)));
}

void bench_averaged(double f, double load_fraction, long periods) {
  PlantParams p;
  p.load_resistance_ohm = 0.77 / load_fraction;
  AveragedPlant plant(p);
  plant.precharge(45.0);
  for (int i = 0; i < 2000; ++i) plant.advance_period(1.0 / f, kDeadTime, true, true);
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < periods; ++i) plant.advance_period(1.0 / f, kDeadTime, true, true);
  const double s = seconds_since(t0);
  sink = sink + plant.output_voltage();
  std::printf("%-34s %6.0f kHz %4.0f %% load  %8.1f ns/period  (Vout %.2f V)\n", "AveragedPlant", f / 1e3,
              load_fraction * 100.0, s / static_cast<double>(periods) * 1e9, plant.output_voltage());
}

}  // namespace

int main(int argc, char** argv) {
  const long periods = argc > 1 ? std::atol(argv[1]) : 20000;
  const double points[][2] = {{124e3, 1.0}, {100e3, 1.0}, {150e3, 0.5}, {200e3, 0.1}};
  for (const auto& pt : points) {
    bench_switching("LlcPlant, SR driven, accounting", pt[0], pt[1], true, true, periods);
    bench_switching("LlcPlant, SR driven, no accounting", pt[0], pt[1], true, false, periods);
    bench_switching("LlcPlant, diodes, accounting", pt[0], pt[1], false, true, periods);
  }
  for (const auto& pt : points) bench_averaged(pt[0], pt[1], periods * 50);
  return 0;
}
