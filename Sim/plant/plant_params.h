// Parameters of the simulated power stage and the gate inputs it reacts to.
//
// Stage: half-bridge LLC, 390 V bus to 48 V / 62.5 A (3 kW), centre-tapped
// secondary with two synchronous rectifiers.
//
// Final parameter set and why (first-harmonic figures from fha.h, load
// resistance R, Rac = 8 n^2 R / pi^2, normalized gain M = 2 n Vout / Vin):
//   n = 4:          at 390 V the stage needs M = 0.985, just under unity gain,
//                   so nominal operation sits slightly above series resonance.
//   Lr = 6 uH, Cr = 290 nF: series resonance fr = 120.7 kHz; Z0 = 4.55 ohm,
//                   Q = Z0 / Rac = 0.46 at full load.
//   Lm = 20 uH:     Lm / Lr = 3.3; parallel resonance (Lr + Lm with Cr) 58 kHz.
//   Regulation frequency (M = 2 n 48 / Vin):
//       390 V: 124 kHz at every load (20 % .. 150 %),
//       340 V: 103 kHz at 20 %, 101 kHz full load, 96 kHz at 150 %,
//       420 V: 145 kHz at 20 %, 142 kHz full load, 140 kHz at 150 %.
//   Peak gain: 1.53 at full load (66 kHz), 1.18 at 150 % (80 kHz), so 340 V
//   is still regulated at 150 % load.
//   Inductive/capacitive boundary (input-impedance phase through zero):
//       58 kHz at 10 % load, 72 kHz full load, 78 kHz at 120 %,
//       88 kHz at 150 %, 100 kHz at 200 %.
//   The lead's first suggestion (Lr 5 uH, Cr 350 nF) puts the 150 % boundary
//   at 81 kHz, right at the firmware's lowest frequency of 80 kHz: a stalled
//   controller commanding 80 kHz at 150 % load would sit on the boundary and
//   the capacitive-mode protection would see a marginal signal. Raising the
//   characteristic impedance (same fr, same Lm) moves that boundary to 88 kHz
//   while the nominal point stays at 124 kHz and 340 V remains regulated.
//   Cout = 3 mF with 12 mOhm ESR (electrolytics): output time constant
//   2.3 ms at full load, ripple about +-0.5 V at the terminals (ESR times the
//   rectified current's ripple). Near resonance the stage is a stiff source
//   whose tank, seen from the output (Lr / n^2), rings with Cout at about
//   5 kHz; 12 mOhm damps that ring (2 mOhm would leave it ringing through
//   every load step, and the firmware's current limitation with it).
//   Source 390 V behind 0.1 ohm, with 100 uF on the bus at the bridge: the
//   bridge draws half-sine pulses; the source current is that filtered with
//   Rs Cbus = 10 us (a real bus always has a bulk capacitor; the pulsed
//   current stays on the bridge side). The source conducts both ways; a PFC
//   stage's output would not take current back. It only does so while a
//   scenario lowers the input faster than the load discharges the bus: the
//   2 ms ramps into a dip and out of a surge, with the converter stopped in
//   them, return the bus capacitor's charge (4.5 A and 2.5 A mean for those
//   2 ms, in 100 steps).
//   Losses (switch on-resistance and body diodes, tank resistance, rectifier
//   channels and body diodes, ESR, Rs), measured on this plant at its
//   frequency for about 48 V, with 300 ns dead time, as output over source
//   energy: full load 96.0 % on the rectifiers' body diodes, 97.4 % with
//   the rectifiers gated for each half-period; half load 96.2 % and 97.7 %;
//   10 % load 93.4 % and 94.4 %. Switching and core losses are not modelled.
#pragma once

namespace tovane::sim {

// The board's sense chains, each a divider or shunt amplifier into a
// first-order RC anti-aliasing filter whose output the converter samples.
// The simulator evaluates every filter exactly over each plant segment from
// the segment's mean input (for the currents and the output voltage, the
// charge the plant moved through the element in that segment), so what the
// ADC reads does not depend on how finely the plant was stepped. Scaling of
// the firmware's channels into counts: Sim/sensors.h.
struct SenseChains {
  // Input current (ADC channel 0): shunt in the source line after the bus
  // capacitor. 20 us (8 kHz): the source current still carries the bridge's
  // pulses at twice the switching frequency (about +-1.8 A at half load),
  // which the firmware would otherwise limit and trip on, sample by sample.
  double input_current_filter_s = 20e-6;
  // Input voltage (ADC channel 4): divider on the bus at the bridge.
  double input_voltage_filter_s = 20e-6;
  // The external controller's output-voltage sense: divider at the output
  // terminals with a 3.2 kHz corner (50 us), as a voltage loop's sense has;
  // the terminals carry about +-0.5 V of ESR ripple at twice the switching
  // frequency, which the controller would alias at its 50 kHz sampling.
  double output_voltage_filter_s = 50e-6;
};

struct PlantParams {
  // Input source and bus.
  double source_voltage_v = 390.0;
  double source_resistance_ohm = 0.1;
  double bus_capacitance_f = 100e-6;

  // Half-bridge: channel on-resistance of each transistor (also the slope of
  // its body diode) and the body-diode threshold.
  double switch_on_resistance_ohm = 0.05;
  double bridge_diode_drop_v = 0.8;

  // Resonant tank: series Lr and Cr, magnetizing Lm across the primary, and
  // the series resistance of windings and Cr.
  double resonant_inductance_h = 6e-6;
  double resonant_capacitance_f = 290e-9;
  double magnetizing_inductance_h = 20e-6;
  double tank_resistance_ohm = 0.05;

  // Ideal transformer n : 1 : 1 (primary : each secondary half).
  double turns_ratio = 4.0;

  // Synchronous rectifiers: channel resistance when gated, body diode
  // threshold and slope when not.
  double sr_on_resistance_ohm = 1.5e-3;
  double rectifier_diode_drop_v = 0.7;
  double rectifier_diode_resistance_ohm = 2e-3;

  // Output capacitor and resistive load.
  double output_capacitance_f = 3e-3;
  double output_esr_ohm = 12e-3;
  double load_resistance_ohm = 0.77;

  // What the board senses of the stage (read by the closed loop, not the plants).
  SenseChains sense;
};

// Charges moved since a plant was made: their change over an interval,
// divided by it, is the exact mean current of that interval.
struct ChargeCounters {
  double source_c = 0.0;  // through Rs
  double bridge_c = 0.0;  // from the bus into the high transistor / diode
  double load_c = 0.0;    // through the load
};

// Gate commands, constant over one advance() interval.
//   high: transistor from the bridge node to the input bus.
//   low:  transistor from the bridge node to ground.
//   Both false: dead time; the body diodes and the tank current decide the
//   node voltage. Both true: shoot-through, refused (see LlcPlant).
//   sr1, sr2: synchronous rectifier of the secondary half that conducts when
//   the primary current flows into the dotted terminal (sr1) or out of it
//   (sr2). A rectifier with its gate off conducts through its body diode only.
struct GateState {
  bool high = false;
  bool low = false;
  bool sr1 = false;
  bool sr2 = false;

  friend bool operator==(const GateState&, const GateState&) = default;
};

// Throws std::invalid_argument naming the first value that cannot be
// simulated (non-positive reactive element, negative resistance, ...).
void validate(const PlantParams& params);

// Smallest load resistance the plants accept; smaller requests are clamped.
// A 0.1 mOhm short gives an output time constant Cout * (R || ESR) of
// 0.29 us, which the exact stepping resolves with short chunks.
inline constexpr double kMinLoadResistanceOhm = 1e-4;

}  // namespace tovane::sim
