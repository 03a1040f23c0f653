// Averaged (first-harmonic, period by period) model of the LLC stage, for
// long runs where the switching-resolved LlcPlant would be too slow.
//
// Per switching period the tank is taken at its first-harmonic periodic
// steady state for the present bus and output voltages (fha.h,
// fha_operating_point): that gives the average rectified current into the
// output and the average current the bridge draws from the bus. The output
// capacitor (with ESR and load) and the bus capacitor (with the source
// resistance) are then integrated exactly over the period with those
// currents held.
//
// Limits:
//   * no tank dynamics: the tank settles within the period (in the real
//     stage it takes a few periods), so start-up inrush and the tank's own
//     ringing after a step are absent;
//   * no harmonics: no discontinuous rectifier current, no capacitive-mode
//     detail (hard commutation, diode recovery), no dead-time effect on the
//     node (the node is taken to commutate at every gate turn-off). The
//     primary and magnetizing fundamentals are in quadrature, while in the
//     switched stage the rectifier's half-wave leans towards the end of its
//     half-period, where the magnetizing current peaks with the same sign:
//     the tank's mean square current is 13 to 22 % higher there (10 % to
//     full load at 122 kHz), 2.5 to 5 W more in the tank and switch
//     resistances, so this plant draws 0.3 to 0.9 % less input current at
//     the same output;
//   * the rectifiers: each conducting half-period is split into the part
//     its synchronous rectifier is gated (channel resistance) and the rest
//     (body diode: threshold and slope), weighted with the first-harmonic
//     current over the gate spans the PWM unit produced; an SR left on into
//     reverse current is not represented (only its forward part counts);
//   * no shoot-through, no short-time disturbances inside a period.
// The output voltage agrees with LlcPlant within the FHA error (a few
// percent near resonance, more far below it).
//
// Capacitive-mode sensing: tank_current_after_high_on(d) evaluates the
// first-harmonic tank current d after the high-side turn-on, taking the
// node's rising edge one dead time earlier (the low-side turn-off), as in
// inductive operation. Its sign follows the input-impedance phase: positive
// (capacitive sign) when the current leads by more than w (dead + d).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fha.h"
#include "plant_params.h"

namespace tovane::sim {

struct AveragedEnergy {
  double input_j = 0.0;   // from the source EMF
  double output_j = 0.0;  // into the load
  double loss_j = 0.0;    // tank, switches, rectifier, ESR ripple, Rs (approximate)
};

// Gate spans of the synchronous rectifiers within one switching period, in
// seconds from its start (the low-side turn-off, where the node rises). Each
// rectifier's timer output is set and cleared at most once per period, which
// gives it at most two spans (one carried over from the last period).
class RectifierGates {
 public:
  struct Span {
    bool sr1 = false;  // else SR2
    double from_s = 0.0, to_s = 0.0;
    bool operator==(const Span&) const = default;
  };
  // Extends the rectifier's last span when this one continues it.
  void add(bool sr1, double from_s, double to_s);
  const Span* begin() const { return spans_.data(); }
  const Span* end() const { return spans_.data() + count_; }
  // The same spans (the unused slots left out).
  bool operator==(const RectifierGates& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

 private:
  std::array<Span, 4> spans_{};
  unsigned count_ = 0;
};

// The gate spans' ends as angles of the switching period (w t), with their
// sines and cosines. The rectifiers' current enters through sin(w t + phase),
// whose phase moves every period; by angle addition only the sine and cosine
// of the phase are then needed, and those come from the current itself. SR2
// conducts the other half-wave, half a turn later: its ends are kept turned
// by pi (sine and cosine negated), so that one phase serves both. An angle
// is kept within its period (at most a turn, as the spans are). The spans
// and the period change only at control ticks: the last ones are kept.
class GateAngles {
 public:
  struct End {
    double angle = 0.0, sin = 0.0, cos = 1.0;
  };
  struct Span {
    End from, to;
  };
  // The ends of `gates` at angular frequency omega (rad/s).
  const GateAngles& of(const RectifierGates& gates, double omega) {
    if (omega != omega_ || gates != gates_) take(gates, omega);
    return *this;
  }
  const Span* begin() const { return spans_.data(); }
  const Span* end() const { return spans_.data() + count_; }

 private:
  void take(const RectifierGates& gates, double omega);

  RectifierGates gates_;
  double omega_ = -1.0;
  std::array<Span, 4> spans_{};
  unsigned count_ = 0;
};

// e^{j angle} (std::polar(1.0, angle)), kept per angle. The capacitive-mode
// sample's angle is set by the period and by where the sample falls after
// the high-side turn-on, which the ADC's background scan moves by a few
// clocks: a few thousand angles in a run, each asked again and again. Keyed
// by the angle's bits (-0.0 gives another phasor than +0.0).
class UnitPhasor {
 public:
  const std::complex<double>& of(double angle) {
    uint64_t bits;
    std::memcpy(&bits, &angle, sizeof bits);
    Entry& e = table_[(bits * 0x9E3779B97F4A7C15u) >> (64 - kBits)];
    if (e.angle_bits != bits || !e.valid) {
      e.angle_bits = bits;
      e.valid = true;
      e.phasor = std::polar(1.0, angle);
    }
    return e.phasor;
  }

 private:
  struct Entry {
    uint64_t angle_bits = 0;
    bool valid = false;
    std::complex<double> phasor;
  };
  static constexpr unsigned kBits = 12;
  std::vector<Entry> table_ = std::vector<Entry>(std::size_t{1} << kBits);
};

// The share of the rectified current that flows through gated channels, for
// the spans' ends and the primary current's phase.
RectifierGating gating_of(const GateAngles& spans, const FhaPhase& phase);

class AveragedPlant {
 public:
  explicit AveragedPlant(const PlantParams& params = PlantParams{});

  // One switching period at 50 % duty with the given dead time, the
  // rectifiers gated over `gates`. bridge_on = false: the bridge is idle for
  // period_s (no tank current).
  void advance_period(double period_s, double dead_time_s, bool bridge_on, const RectifierGates& gates);
  // sr_on: both rectifiers gated for the whole period, else on body diodes.
  void advance_period(double period_s, double dead_time_s, bool bridge_on, bool sr_on);
  // Bridge idle for dt_s.
  void advance_idle(double dt_s);

  void set_source_voltage(double volts);
  void set_load_resistance(double ohms);
  // Bus at the source voltage, output capacitor at vout.
  void precharge(double output_voltage_v);

  double time_s() const { return time_s_; }
  double output_voltage() const;
  double output_current() const;
  double source_current() const;   // at the end of the last period
  double bus_voltage() const { return v_bus_; }
  double output_capacitor_voltage() const { return v_co_; }
  double bridge_current() const { return bridge_current_; }  // average over the last period
  double rectified_current() const { return rectified_current_; }
  bool rectifier_conducting() const { return conducting_; }
  // First-harmonic tank current of the last period: amplitude and value d
  // seconds after the high-side turn-on.
  double tank_current_amplitude() const { return std::abs(tank_current_); }
  double tank_current_after_high_on(double delay_s) const;
  // Counted only while set_energy_accounting(true), the default; the
  // charges below are always counted.
  const AveragedEnergy& energy() const { return energy_; }
  void set_energy_accounting(bool on) { accounting_ = on; }
  // Source charge exact for the held bridge current; load charge from the
  // period's mean output voltage.
  const ChargeCounters& charge() const { return charge_; }
  const PlantParams& params() const { return params_; }

 private:
  // 1 - e^{-t/tau} of the output and the bus capacitor for one period
  // length, precise for t << tau. The periods repeat from one to the next, and
  // so do the factors: kept for the last length (the output's time constant
  // moves with the load, which drops them).
  struct Settling {
    double t = -1.0;
    double output = 0.0, bus = 0.0;
  };
  const Settling& settling_of(double period_s) {
    if (period_s != settling_.t) settle(period_s);
    return settling_;
  }
  void settle(double period_s);

  PlantParams params_;
  double load_conductance_ = 0.0;
  // Worked out whenever the load changes: 1 / (1 + Resr G), the output
  // capacitor's time constant C / (G beta) (G > 0), the rectifier's share
  // of the capacitor voltage 1 - Resr G; and the bus's Rs Cbus.
  double beta_ = 1.0;
  double output_tau_ = 0.0;
  double rectifier_share_ = 1.0;
  double bus_tau_ = 0.0;
  bool accounting_ = true;
  double v_src_ = 0.0;
  double v_bus_ = 0.0;
  double v_co_ = 0.0;
  double time_s_ = 0.0;
  double rectified_current_ = 0.0;
  double bridge_current_ = 0.0;
  bool conducting_ = false;
  std::complex<double> tank_current_{};
  double omega_ = 0.0;
  double dead_time_s_ = 0.0;
  AveragedEnergy energy_;
  ChargeCounters charge_;
  // The tank depends on the period alone (and the bus, moved to each period's).
  FhaTank tank_{};
  double tank_period_s_ = -1.0;
  double tank_omega_ = 0.0;  // 2 pi / tank_period_s_
  Settling settling_;
  GateAngles gate_angles_;
  mutable UnitPhasor sample_phasor_;
};

}  // namespace tovane::sim
