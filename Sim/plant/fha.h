// First-harmonic approximation (FHA) of the LLC stage.
//
// The half-bridge node is a square wave between 0 and the bus; its
// fundamental, amplitude 2 V_bus / pi, drives the tank. The rectifier with
// its output capacitor is seen from the primary either as the resistance
// Rac = 8 n^2 R / pi^2 (the classic gain formulas) or, for the averaged
// plant, as a square-wave voltage +-n (v_out + drop) in phase with the
// primary current (fundamental 4 n (v_out + drop) / pi), which also shows
// when the rectifier stops conducting.
//
// What FHA leaves out: every harmonic of the node voltage and of the
// rectifier current, so the discontinuous rectifier current below resonance
// and the dead time are not represented. It is exact at the series
// resonance (gain 1 at every load), good within a few percent around it and
// drifts away from it, most below resonance at light load.
#pragma once

#include <complex>

#include "plant_params.h"

namespace tovane::sim {

// Normalized voltage gain M = 2 n V_out / V_in of the lossless stage (Lr,
// Cr, Lm, n only) at switching frequency f_hz with load r_load_ohm (infinity
// = no load). V_out ~= M V_in / (2 n).
double fha_gain(const PlantParams& p, double f_hz, double r_load_ohm);

// Phase of the tank input impedance in radians: positive = inductive (the
// current lags the node voltage), negative = capacitive.
double fha_input_phase(const PlantParams& p, double f_hz, double r_load_ohm);

// Series resonance 1 / (2 pi sqrt(Lr Cr)).
double series_resonance_hz(const PlantParams& p);

// Operating point with the output held at output_v by its capacitor, the
// tank resistance, switch resistance and rectifier drops included.
// Phasors refer to the node fundamental, which is Im(V e^{jwt}) with t = 0
// at the node's rising edge: v_node1(t) = (2 V_bus / pi) sin(w t).
// How much of the rectified current flows through gated channels rather
// than body diodes: the fraction of its charge (which sets the diodes'
// threshold loss) and of its square integral (which sets the resistive loss).
// Both 1: rectifiers gated for every conducting half-period; both 0: a
// diode bridge.
struct RectifierGating {
  double charge = 0.0;
  double square = 0.0;
};
inline constexpr RectifierGating kRectifiersGated{1.0, 1.0};
inline constexpr RectifierGating kRectifiersOnDiodes{0.0, 0.0};

struct FhaOperatingPoint {
  std::complex<double> tank_current;     // i_r(t) = Im(I e^{jwt})
  std::complex<double> primary_current;  // into the ideal transformer
  double rectified_current_a = 0.0;      // average into the output node
  double input_power_w = 0.0;            // from the bus into the bridge
  double loss_power_w = 0.0;             // tank, switch and rectifier
  bool rectifier_conducting = false;
};
FhaOperatingPoint fha_operating_point(const PlantParams& p, double f_hz, double bus_v, double output_v,
                                      RectifierGating gating);

// The part of the operating point that does not depend on the rectifier:
// the bridge fundamental and the tank seen from the transformer (Thevenin
// source and impedance, without the rectifier's reflected resistance). The
// averaged plant solves the rectifier twice per period on the same tank.
struct FhaTank {
  std::complex<double> v1;       // bridge fundamental
  std::complex<double> zr;       // series branch with tank and switch resistance
  double xm = 0.0;               // reactance of Lm
  std::complex<double> divider;  // j xm / (zr + j xm)
  std::complex<double> vth, zth;
};
FhaTank fha_tank(const PlantParams& p, double f_hz, double bus_v);
// The same tank at another bus voltage: only the bridge fundamental and the
// Thevenin source move with it (a plant that keeps its period reuses the rest).
FhaTank fha_tank_at_bus(FhaTank tank, double bus_v);
// The same in place (once a period, without copying the tank twice).
void fha_move_tank_to_bus(FhaTank& tank, double bus_v);
FhaOperatingPoint fha_operating_point(const PlantParams& p, const FhaTank& tank, double output_v,
                                      RectifierGating gating);
// A phase in radians with its cosine and sine.
struct FhaPhase {
  double radians = 0.0;
  double cos = 1.0, sin = 0.0;
};
// The phase of a current phasor, to a rounding of std::arg; its cosine and
// sine are the phasor divided by its magnitude, with no sine or cosine taken.
FhaPhase fha_phase_of(std::complex<double> current);
// The phase of the primary current's fundamental at that operating point:
// fha_operating_point's own figures for it, without the rest (the averaged
// plant asks it once a period to place the rectifiers' gate spans). Where
// the rectifier does not conduct, a gated one would start in phase with the
// primary voltage, a quarter period ahead of the magnetizing current.
FhaPhase fha_primary_phase(const PlantParams& p, const FhaTank& tank, double output_v, RectifierGating gating);
inline FhaOperatingPoint fha_operating_point(const PlantParams& p, double f_hz, double bus_v, double output_v,
                                             bool sr_on) {
  return fha_operating_point(p, f_hz, bus_v, output_v, sr_on ? kRectifiersGated : kRectifiersOnDiodes);
}

}  // namespace tovane::sim
