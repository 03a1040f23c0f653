#include "fha.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tovane::sim {
namespace {

using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;

cd series_branch(const PlantParams& p, double w, double r) {
  return cd(r, w * p.resonant_inductance_h - 1.0 / (w * p.resonant_capacitance_f));
}

// Lm in parallel with the equivalent AC load (infinite resistance = Lm alone).
cd shunt_branch(const PlantParams& p, double w, double r_load) {
  const cd zm(0.0, w * p.magnetizing_inductance_h);
  if (std::isinf(r_load)) return zm;
  const double rac = 8.0 * p.turns_ratio * p.turns_ratio * r_load / (kPi * kPi);
  return zm * rac / (zm + rac);
}

}  // namespace

double series_resonance_hz(const PlantParams& p) {
  return 1.0 / (2.0 * kPi * std::sqrt(p.resonant_inductance_h * p.resonant_capacitance_f));
}

double fha_gain(const PlantParams& p, double f_hz, double r_load_ohm) {
  const double w = 2.0 * kPi * f_hz;
  const cd zs = shunt_branch(p, w, r_load_ohm);
  return std::abs(zs / (series_branch(p, w, 0.0) + zs));
}

double fha_input_phase(const PlantParams& p, double f_hz, double r_load_ohm) {
  const double w = 2.0 * kPi * f_hz;
  return std::arg(series_branch(p, w, 0.0) + shunt_branch(p, w, r_load_ohm));
}

FhaTank fha_tank(const PlantParams& p, double f_hz, double bus_v) {
  const double w = 2.0 * kPi * f_hz;
  FhaTank t;
  t.zr = series_branch(p, w, p.tank_resistance_ohm + p.switch_on_resistance_ohm);
  t.xm = w * p.magnetizing_inductance_h;
  t.divider = cd(0.0, t.xm) / (t.zr + cd(0.0, t.xm));
  t.zth = t.zr * t.divider;
  return fha_tank_at_bus(t, bus_v);
}

FhaTank fha_tank_at_bus(FhaTank t, double bus_v) {
  fha_move_tank_to_bus(t, bus_v);
  return t;
}

void fha_move_tank_to_bus(FhaTank& t, double bus_v) {
  t.v1 = cd(2.0 * bus_v / kPi, 0.0);
  t.vth = t.v1 * t.divider;
}

FhaOperatingPoint fha_operating_point(const PlantParams& p, double f_hz, double bus_v, double output_v,
                                      RectifierGating gating) {
  return fha_operating_point(p, fha_tank(p, f_hz, bus_v), output_v, gating);
}

namespace {

// num / den for a divisor far from overflow and underflow, as the
// rectifier's is (the tank's and the rectifier's resistances in its real
// part): the plain formula, without the scaling and the checks for infinite
// and zero operands of the library's complex division.
cd quotient(cd num, cd den) {
  const double inverse = 1.0 / std::norm(den);
  return {(num.real() * den.real() + num.imag() * den.imag()) * inverse,
          (num.imag() * den.real() - num.real() * den.imag()) * inverse};
}

// The rectifier's side of an operating point: its threshold and branch
// resistance, and the primary current it draws (zero where it does not
// conduct), of amplitude x.
struct RectifierSolution {
  double drop = 0.0, rs = 0.0, x = 0.0;
  cd primary_current;
};

RectifierSolution solve_rectifier(const PlantParams& p, const FhaTank& tank, double output_v, RectifierGating gating) {
  const double n = p.turns_ratio;
  RectifierSolution r;

  // The rectifier: a voltage in phase with the primary current plus the
  // reflected branch resistance and ESR (the ripple they carry is the
  // rectified current, whose fundamental is the primary current times n).
  // A partly gated rectifier: the diode threshold on the charge its body
  // diode carries, each resistance on its share of the current's square.
  r.drop = (1.0 - gating.charge) * p.rectifier_diode_drop_v;
  const double r_branch =
      gating.square * p.sr_on_resistance_ohm + (1.0 - gating.square) * p.rectifier_diode_resistance_ohm;
  const double a = 4.0 * n * std::max(output_v + r.drop, 0.0) / kPi;
  r.rs = n * n * (r_branch + p.output_esr_ohm);

  // Thevenin equivalent seen by the transformer: V_th = x (Z_th + a / x) with
  // x = |I_p|, i.e. |Z_th x + a| = |V_th|.
  const cd& vth = tank.vth;
  const cd zth = tank.zth + r.rs;
  const double zz = std::norm(zth);
  const double c = a * a - std::norm(vth);
  if (c < 0.0) {
    const double bhalf = a * zth.real();
    r.x = (-bhalf + std::sqrt(bhalf * bhalf - zz * c)) / zz;
  }
  if (r.x > 0.0) r.primary_current = quotient(vth, zth + a / r.x);
  return r;
}

// The tank's current for a primary current: plus Lm's, which is Lm's
// voltage divided by j xm.
cd tank_current_of(const FhaTank& tank, cd primary_current) {
  const cd vlm = (tank.v1 - tank.zr * primary_current) * tank.divider;
  return primary_current + cd(vlm.imag() / tank.xm, -vlm.real() / tank.xm);
}

}  // namespace

FhaOperatingPoint fha_operating_point(const PlantParams& p, const FhaTank& tank, double output_v,
                                      RectifierGating gating) {
  const double n = p.turns_ratio;
  const RectifierSolution r = solve_rectifier(p, tank, output_v, gating);
  FhaOperatingPoint op;
  op.primary_current = r.primary_current;
  op.rectifier_conducting = r.x > 0.0;
  op.tank_current = tank_current_of(tank, op.primary_current);
  op.rectified_current_a = 2.0 * n * r.x / kPi;
  op.input_power_w = 0.5 * std::real(tank.v1 * std::conj(op.tank_current));
  op.loss_power_w =
      0.5 * std::norm(op.tank_current) * tank.zr.real() + 0.5 * r.x * r.x * r.rs + op.rectified_current_a * r.drop;
  return op;
}

// The angle is atan of the quotient, put in its quadrant by the signs (a
// zero real part: straight up or down): the general case handling of atan2
// costs more than atan itself. A magnitude whose square is not a finite
// normal number would lose bits in z / |z|: those take the trigonometric
// functions (z = 0 included, whose angle is 0 or pi by the zeros' signs).
FhaPhase fha_phase_of(cd z) {
  const double x = z.real(), y = z.imag();
  const double norm = std::norm(z);
  if (!(norm >= std::numeric_limits<double>::min() && norm <= std::numeric_limits<double>::max())) {
    const double radians = std::arg(z);
    return {radians, std::cos(radians), std::sin(radians)};
  }
  double radians = x == 0.0 ? std::copysign(0.5 * kPi, y) : std::atan(y / x);
  if (x < 0.0) radians += std::signbit(y) ? -kPi : kPi;
  const double inverse = 1.0 / std::sqrt(norm);
  return {radians, x * inverse, y * inverse};
}

FhaPhase fha_primary_phase(const PlantParams& p, const FhaTank& tank, double output_v, RectifierGating gating) {
  const RectifierSolution r = solve_rectifier(p, tank, output_v, gating);
  if (r.x > 0.0) return fha_phase_of(r.primary_current);
  // A quarter turn ahead: cos(a + pi/2) = -sin a, sin(a + pi/2) = cos a.
  const FhaPhase magnetizing = fha_phase_of(tank_current_of(tank, r.primary_current));
  return {magnetizing.radians + 0.5 * kPi, -magnetizing.sin, magnetizing.cos};
}

}  // namespace tovane::sim
