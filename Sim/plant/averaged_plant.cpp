#include "averaged_plant.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovane::sim {
namespace {

// Exact solution over t of dv/dt = (v_inf - v) / tau, and its time integral,
// with settled = 1 - e^{-t/tau} (AveragedPlant::Settling).
struct Relaxation {
  double end;
  double integral;
};
Relaxation relax(double v0, double v_inf, double tau, double t, double settled) {
  return {v0 + (v_inf - v0) * settled, v_inf * t + (v0 - v_inf) * tau * settled};
}

// Integrals from 0 to theta of max(sin, 0) and of its square: the charge and
// the square integral of a rectifier's half-wave current in angle units.
// theta = end.angle + phase, whose sine and cosine follow by angle addition
// from the end's and the phase's.
struct Lobes {
  double charge = 0.0;
  double square = 0.0;
};
inline Lobes positive_lobes(const GateAngles::End& end, const FhaPhase& phase) {
  constexpr double pi = std::numbers::pi;
  const double theta = end.angle + phase.radians;
  // Whole turns below theta, which lies in [-pi, 9 pi / 2): an end's angle
  // in [0, 3 pi] (GateAngles), a phase in [-pi, 3 pi / 2]. Comparisons cost
  // less than std::floor. A theta a rounding off a whole turn may land on
  // either side: both give the same value there.
  const double turns = static_cast<double>(int{theta >= 2.0 * pi} + int{theta >= 4.0 * pi} - int{theta < 0.0});
  const double r = theta - 2.0 * pi * turns;
  const Lobes whole = {2.0 * turns, 0.5 * pi * turns};
  if (r >= pi) return {whole.charge + 2.0, whole.square + 0.5 * pi};
  // sin(2r) / 4 = sin(r) cos(r) / 2; sin and cos of r are those of theta.
  // Where r and the angle addition disagree by a rounding on which side of a
  // multiple of pi theta lies, both sides give the same value there.
  const double s = end.sin * phase.cos + end.cos * phase.sin;
  const double c = end.cos * phase.cos - end.sin * phase.sin;
  return {whole.charge + 1.0 - c, whole.square + 0.5 * r - 0.5 * s * c};
}

}  // namespace

// With the primary current |I| sin(w t + phase): SR1 carries its positive
// half-waves, SR2 its negative ones (its ends are turned by half a turn); a
// gate span counts only while its rectifier conducts forward.
RectifierGating gating_of(const GateAngles& spans, const FhaPhase& phase) {
  double charge = 0.0, square = 0.0;
  for (const GateAngles::Span& s : spans) {
    const Lobes from = positive_lobes(s.from, phase), to = positive_lobes(s.to, phase);
    charge += to.charge - from.charge;
    square += to.square - from.square;
  }
  // A period holds one half-wave of each sign: charge 2 + 2, square pi/2 + pi/2.
  return {std::clamp(charge / 4.0, 0.0, 1.0), std::clamp(square / std::numbers::pi, 0.0, 1.0)};
}

void RectifierGates::add(bool sr1, double from_s, double to_s) {
  if (!(to_s > from_s)) return;
  for (unsigned k = count_; k-- > 0;) {
    Span& last = spans_[k];
    if (last.sr1 != sr1) continue;
    // A continuation, or no room left (not with one set and one clear per
    // period): the rectifier's last span grows.
    if (last.to_s == from_s || count_ == spans_.size()) {
      last.to_s = std::max(last.to_s, to_s);
      return;
    }
    break;
  }
  if (count_ == spans_.size()) return;  // the other rectifier holds every slot: cannot happen either
  spans_[count_++] = {sr1, from_s, to_s};
}

void GateAngles::take(const RectifierGates& gates, double omega) {
  gates_ = gates;
  omega_ = omega;
  const auto end_at = [omega](double t, bool sr1) {
    // Within the period, as the spans are: a turn at most.
    const double angle = std::clamp(omega * t, 0.0, 2.0 * std::numbers::pi);
    const double sine = std::sin(angle), cosine = std::cos(angle);
    return sr1 ? End{angle, sine, cosine} : End{angle + std::numbers::pi, -sine, -cosine};
  };
  count_ = 0;
  for (const RectifierGates::Span& s : gates) spans_[count_++] = {end_at(s.from_s, s.sr1), end_at(s.to_s, s.sr1)};
}

AveragedPlant::AveragedPlant(const PlantParams& params) : params_(params) {
  validate(params);
  bus_tau_ = params_.source_resistance_ohm * params_.bus_capacitance_f;
  v_src_ = params.source_voltage_v;
  set_load_resistance(params.load_resistance_ohm);
  precharge(0.0);
}

void AveragedPlant::set_source_voltage(double volts) {
  if (std::isfinite(volts)) v_src_ = volts;
}

void AveragedPlant::set_load_resistance(double ohms) {
  if (std::isnan(ohms)) return;
  const double r = std::max(ohms, kMinLoadResistanceOhm);
  params_.load_resistance_ohm = r;
  const double G = std::isinf(r) ? 0.0 : 1.0 / r;
  load_conductance_ = G;
  beta_ = 1.0 / (1.0 + params_.output_esr_ohm * G);
  output_tau_ = G > 0.0 ? params_.output_capacitance_f / (G * beta_) : 0.0;
  rectifier_share_ = 1.0 - params_.output_esr_ohm * G;
  settling_.t = -1.0;
}

void AveragedPlant::settle(double period_s) {
  settling_.t = period_s;
  settling_.output = output_tau_ > 0.0 ? -std::expm1(-period_s / output_tau_) : 0.0;
  settling_.bus = -std::expm1(-period_s / bus_tau_);
}

void AveragedPlant::precharge(double output_voltage_v) {
  v_bus_ = v_src_;
  v_co_ = output_voltage_v;
}

double AveragedPlant::output_voltage() const {
  return beta_ * (v_co_ + params_.output_esr_ohm * rectified_current_);
}

double AveragedPlant::output_current() const { return load_conductance_ * output_voltage(); }

double AveragedPlant::source_current() const { return (v_src_ - v_bus_) / params_.source_resistance_ohm; }

double AveragedPlant::tank_current_after_high_on(double delay_s) const {
  const double t = dead_time_s_ + delay_s;
  return std::imag(tank_current_ * sample_phasor_.of(omega_ * t));
}

void AveragedPlant::advance_idle(double dt_s) { advance_period(dt_s, 0.0, false, RectifierGates{}); }

void AveragedPlant::advance_period(double period_s, double dead_time_s, bool bridge_on, bool sr_on) {
  RectifierGates gates;
  if (sr_on) {
    gates.add(true, 0.0, period_s);
    gates.add(false, 0.0, period_s);
  }
  advance_period(period_s, dead_time_s, bridge_on, gates);
}

void AveragedPlant::advance_period(double period_s, double dead_time_s, bool bridge_on, const RectifierGates& gates) {
  if (!std::isfinite(period_s) || period_s <= 0.0) return;
  const PlantParams& p = params_;
  const double G = load_conductance_;
  const double beta = beta_;

  FhaOperatingPoint op;
  if (bridge_on) {
    // The rectifier works against the capacitor less the ESR's drop of the
    // load current: the drop of its own current is in the first-harmonic
    // branch (implicit in the period's solution). The terminal voltage, which
    // carries the last period's rectified current through the ESR, would
    // feed that back a period late and alternate from period to period.
    // The gated share depends on the primary current's phase, which moves
    // little with the rectifier's losses: taken from the diode solution of
    // the same period (a phase carried over from the last period would make
    // the result depend on how the run was split into periods and idle
    // stretches).
    const double v_rect = v_co_ * rectifier_share_;
    if (period_s != tank_period_s_) {
      tank_ = fha_tank(p, 1.0 / period_s, v_bus_);
      tank_period_s_ = period_s;
      tank_omega_ = 2.0 * std::numbers::pi / period_s;
    }
    omega_ = tank_omega_;
    fha_move_tank_to_bus(tank_, v_bus_);
    const FhaTank& tank = tank_;
    if (gates.begin() != gates.end()) {
      const FhaPhase phase = fha_primary_phase(p, tank, v_rect, kRectifiersOnDiodes);
      op = fha_operating_point(p, tank, v_rect, gating_of(gate_angles_.of(gates, omega_), phase));
    } else {
      op = fha_operating_point(p, tank, v_rect, kRectifiersOnDiodes);
    }
    dead_time_s_ = dead_time_s;
  } else {
    omega_ = 0.0;
    dead_time_s_ = 0.0;
  }
  tank_current_ = op.tank_current;
  conducting_ = op.rectifier_conducting;
  rectified_current_ = op.rectified_current_a;
  // In the dead times the tank current, which has just commutated the node,
  // flows through the incoming transistor's body diode until its gate turns
  // on: twice a period, the diode's threshold times that current (its slope
  // is the channel resistance the first-harmonic figures already count). A
  // capacitive current commutates nothing: no diode conduction then.
  if (bridge_on) {
    const double commutated = std::max(0.0, -std::imag(op.tank_current));  // at the node's rising edge
    const double diode_w = 2.0 * p.bridge_diode_drop_v * commutated * dead_time_s / period_s;
    op.input_power_w += diode_w;
    if (accounting_) op.loss_power_w += diode_w;
  }
  bridge_current_ = v_bus_ > 0.0 ? op.input_power_w / v_bus_ : 0.0;

  // Output capacitor: Cout dv/dt = beta (I_rect - G v).
  const Settling& settled = settling_of(period_s);
  const double v_co0 = v_co_;
  if (G > 0.0) {
    v_co_ = relax(v_co_, rectified_current_ / G, output_tau_, period_s, settled.output).end;
  } else {
    v_co_ += rectified_current_ * period_s / p.output_capacitance_f;
  }
  // Bus capacitor: Cbus dv/dt = (v_src - v) / Rs - I_bridge.
  const Relaxation b =
      relax(v_bus_, v_src_ - p.source_resistance_ohm * bridge_current_, bus_tau_, period_s, settled.bus);
  v_bus_ = b.end;

  // Charges and energy, with the period's mean values (the ripple terms are small).
  const double source_charge = (v_src_ * period_s - b.integral) / p.source_resistance_ohm;
  const double v_co_mean = 0.5 * (v_co0 + v_co_);
  const double v_out_mean = beta * (v_co_mean + p.output_esr_ohm * rectified_current_);
  charge_.source_c += source_charge;
  charge_.bridge_c += bridge_current_ * period_s;
  charge_.load_c += G * v_out_mean * period_s;
  if (accounting_) {
    const double i_src_mean = source_charge / period_s;
    energy_.input_j += v_src_ * source_charge;
    energy_.output_j += G * v_out_mean * v_out_mean * period_s;
    energy_.loss_j += (op.loss_power_w + p.source_resistance_ohm * i_src_mean * i_src_mean) * period_s;
  }
  time_s_ += period_s;
}

}  // namespace tovane::sim
