// Switching-resolved model of the half-bridge LLC stage.
//
// What it models (circuit and sign conventions in llc_circuit.h):
//   source EMF behind Rs, bus capacitor at the bridge, half-bridge with
//   on-resistance and body diodes (threshold + slope), series Lr-Cr tank with
//   its resistance, Lm across an ideal n:1:1 centre-tapped transformer, two
//   rectifier branches (gated: a resistor that conducts both ways, so an SR
//   left on while the current reverses lets it reverse; ungated: body diode),
//   output capacitor with ESR, resistive load.
//   Every conduction mode is linear and is stepped exactly (mode_model.h).
//   A change of mode (a diode starting or stopping, the tank current reaching
//   zero with both transistors off, a rectifier blocking so that the tank
//   sees Lr + Lm only) is found within one time quantum (0.78 ns) and the
//   mode chosen anew from the physics (see select_mode in llc_plant.cpp).
//
// What it does not model: the node capacitance (the node commutates
// instantly when a transistor turns off: no resonant transition, no hard-
// switching loss, no ringing), transformer leakage on the secondary and
// winding capacitance, core loss, gate-driver delays, reverse recovery,
// temperature. Time is quantized to kTimeQuantum; the remainder of each
// advance() is carried to the next one, so edges never drift.
//
// Shoot-through (both bridge gates on) is refused: the plant treats the
// interval as dead time and counts it (shoot_through_count); it never shorts
// the bus numerically.
//
// Sign conventions: tank current positive from the bridge node into the
// tank. In inductive operation the current at the high-side turn-on is
// negative (it has just carried the node up through the high body diode);
// in capacitive operation it is already positive (capacitive sign).
//
// Using it from a simulator:
//   * Call advance() once per interval of constant gates (edge to edge);
//     splitting an interval further (ADC instants, control ticks) is exact
//     but costs a step or two per split. With every gate off and the tank
//     at rest one call may span any length: the rest mode is slow, its steps
//     long (12.8 us for the default stage).
//   * Cost per call: whole chunks of the mode (0.8 to 1.6 us while
//     switching) and one tabled step for the rest when it is whole timer
//     ticks (two otherwise); a mode change costs a few steps more (aimed at
//     from the cubic through the step's ends). About 6 000 host
//     instructions per switching period in the closed loop on a processor
//     with AVX, some 1 050 of them in the step blocks themselves (about
//     8 500 where the 2-wide SSE2 build runs; set_wide_steps); about 430
//     per 4 us timer period with the stage off (800 with SSE2).
//   * Capacitive-mode sample: set_sense_delay(150e-9) (12 timer ticks after
//     the high-side gate rises, where the chip's ADC is triggered) and read
//     sensed_tank_current() after each period. Default stage: about +15 A at
//     80 kHz / 150 % load and +36 A at 60 kHz (capacitive), about -10 A
//     from 100 to 150 kHz at half to full load (inductive). A current-transformer front end
//     that passes only the positive half, about 10 counts per ampere, puts
//     the capacitive readings well above the firmware's raw level 62 and the
//     inductive ones at 0.
//   * Input current: source_current() is the current out of the source
//     behind the bus capacitor (smoothed by Rs Cbus = 10 us, the DC input
//     current plus a small ripple); the pulsed current the bridge draws is
//     bridge_current(), and its mean over any window is the change of
//     charge().bridge_c over that window (charges are always counted; the
//     energy counters only while set_energy_accounting(true), the default).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "llc_circuit.h"
#include "mode_model.h"
#include "plant_params.h"

namespace tovane::sim {

struct PlantState {
  double tank_current_a = 0.0;
  double resonant_capacitor_voltage_v = 0.0;
  double magnetizing_current_a = 0.0;
  double output_capacitor_voltage_v = 0.0;
  double bus_voltage_v = 0.0;
};

// Counters since construction (or reset_counters()).
struct EnergyCounters {
  double input_j = 0.0;       // delivered by the source EMF
  double output_j = 0.0;      // delivered into the load resistance
  double loss_j = 0.0;        // dissipated in every resistance and diode drop
  double projection_j = 0.0;  // part of loss_j: energy removed when a mode
                              // boundary is met between two time quanta
};

class LlcPlant {
 public:
  explicit LlcPlant(const PlantParams& params = PlantParams{});

  // Hold the gates at g for dt_s seconds (non-positive or non-finite dt: no-op).
  void advance(double dt_s, const GateState& g);

  // Disturbances. The source step acts through Rs and the bus capacitor. A
  // load resistance below kMinLoadResistanceOhm is clamped; infinity opens
  // the output. A load change drops the cached mode matrices; each mode met
  // afterwards is rebuilt once (about 1.2 million host instructions with its
  // step tables, 0.15 ms; about 1.5 ms in all for the modes of normal
  // switching), so model a load profile as steps, not as a
  // change every period.
  void set_source_voltage(double volts);
  void set_load_resistance(double ohms);

  // Replaces the energy-storing state; the mode is chosen anew. Throws
  // std::invalid_argument on a non-finite value.
  void set_state(const PlantState& s);
  PlantState state() const;
  // State with the bus at the source voltage, Cr at half of it, no current
  // and the output capacitor at vout: a converter about to start.
  void precharge(double output_voltage_v);

  // Instantaneous measurements (values at the end of the last advance()).
  double time_s() const;
  double tank_current() const { return z_[kIr]; }
  double resonant_capacitor_voltage() const { return z_[kVcr]; }
  double magnetizing_current() const { return z_[kIm]; }
  double output_voltage() const;         // at the output terminals
  double output_current() const;         // through the load
  double source_current() const;         // out of the source, through Rs
  double bridge_current() const;         // from the bus into the high side
  double bus_voltage() const { return z_[kVbus]; }
  double source_voltage() const { return z_[kVsrc]; }
  double bridge_node_voltage() const;
  double primary_voltage() const;        // across Lm
  double rectifier_current(int branch) const;  // 1 or 2, into the output
  Mode mode() const { return mode_; }

  // Capacitive-mode sensing: the tank current latched `delay` after each
  // rising edge of the high gate (the instant the chip's ADC samples it).
  // Default delay 0 latches at the edge itself.
  void set_sense_delay(double seconds);
  double sensed_tank_current() const { return sensed_current_; }
  std::uint64_t sense_count() const { return sense_count_; }

  // Faults and diagnostics.
  std::uint64_t shoot_through_count() const { return shoot_through_count_; }
  double shoot_through_time_s() const;
  std::uint64_t mode_changes() const { return mode_changes_; }

  // Energy and charge counters. The charges are always counted; the energies
  // only with accounting on (the default), which costs about a third of the
  // step time: switch it off for long runs that do not read them.
  void set_energy_accounting(bool on) { accounting_ = on; }
  const EnergyCounters& energy() const { return energy_; }
  const ChargeCounters& charge() const { return charge_; }
  double stored_energy() const;
  void reset_counters();

  const PlantParams& params() const { return constants_.params; }

  // Plain stepping (false): every segment as ladder steps, every mode
  // change located by halving and no mode choice cut short, as a reference
  // for the fast paths (true, the default): what
  // is left of a segment below the mode's chunk in at most two tabled steps
  // (ModeModel::span), a mode change first aimed at where the cubic through
  // the step's end values and slopes crosses, halving only if that misses
  // twice, and the mode choice trying first the mode it took the last time
  // it left the same mode under the same gates (the diodes' sign pattern
  // repeats from period to period) and ruling out the present mode's
  // candidate that failed last time by the one look-ahead it failed on.
  // Both give the same state to rounding.
  void set_fast_paths(bool on) { fast_ = on; }

  // The step arithmetic four numbers at a time (AVX) where the processor
  // has it, the default there, or two at a time (SSE2). Every number sees
  // the same operations in the same order either way (no fused
  // multiply-add), so both give the same bits; this switch is for testing
  // that. Returns whether the wide path is in use now (never where the
  // processor lacks AVX).
  bool set_wide_steps(bool on);
  bool wide_steps() const { return wide_; }
  static bool wide_steps_available();

  // The state and the mode's condition values and rates at one instant,
  // laid out as the rows of a step block (mode_model.h).
  using Probe = std::array<double, kStepRows>;
  // Whether the cubic with end values c0, c1 and end slopes m0, m1 (per
  // unit of the normalized step) dips below the conditions' tolerance
  // inside the step: the event check's test of one condition that its
  // cheaper bound leaves open.
  static bool cubic_dips_below_tolerance(double c0, double m0, double c1, double m1);
  // Where, as a fraction of a step of `quanta` time quanta and h seconds
  // that the event check flagged, the first of the mode's `conditions`
  // falls below its tolerance on the cubic through the step's end values
  // and rates (a: the probe at the start, b: the step block), 0 for one
  // that is already below. The search stops once the quantum of the answer
  // is known (`to_the_quantum`, as the plant aims) or runs to its full
  // precision: the quantum, static_cast<std::int64_t>(fraction * quanta), is
  // the same either way.
  static double first_crossing(const Probe& a, const Probe& b, std::size_t conditions, double h, double quanta,
                               bool to_the_quantum = true);

 private:
  // A step from the present state, not yet taken: its step block, i.e. the
  // end state, the charges over the step and the probe at the end (only the
  // rows of the mode's conditions are set). A ladder step has 2^level
  // quanta; a tabled step (level -1) any length the mode's tables hold.
  // `charge` is set only where the block was computed from another start
  // (the second half of a halved step): the charges are then computed from
  // the state the step is taken from.
  struct Trial {
    int level = 0;
    std::int64_t quanta = 1;
    const BlockColumns<kChargeRows>* charge = nullptr;
    const BlockColumns<kEnergyRows>* energy = nullptr;
    Probe block;
  };
  // The stepping below is instantiated per condition count C of the present
  // mode (0 .. kMaxConditions), so that the step blocks and the checks run
  // over exactly the rows the mode has.
  // W is the width of the step arithmetic (2: SSE2, 4: AVX; see
  // apply_block_rows_into).
  template <std::size_t C, std::size_t W>
  [[gnu::always_inline]] Trial trial(int level) const;
  template <std::size_t C, std::size_t W>
  [[gnu::always_inline]] Trial span_trial(const ModeModel::Span& span) const;
  template <std::size_t C, std::size_t W>
  [[gnu::always_inline]] void accept(const Trial& t);

  const ModeModel& model_for(const Mode& m) {
    const auto& slot = models_[m.index()];
    return slot ? *slot : build_model(m);
  }
  const ModeModel& build_model(const Mode& m);
  void select_mode();
  [[gnu::noinline]] void select_after(Condition crossed);
  bool consistent(const ModeModel& m, const Vec7& z, double& score, ModeModel::EntryRows& at) const;
  bool holds(const ModeModel& m, const Vec7& z, ModeModel::EntryRows& at) const;
  bool feasible(const Mode& m, const Vec7& z) const;
  void project(const Mode& m, Vec7& z);
  // `at`: the model's entry_at() of the state after projection, if known;
  // `projected`: that state, if made already.
  [[gnu::always_inline]] void enter(const Mode& m, const ModeModel& model, const ModeModel::EntryRows* at = nullptr,
                                    const Vec7* projected = nullptr);
  void update_probe();  // the probe's condition rows from z_
  void run(std::int64_t quanta);
  template <std::size_t W>
  void run_with(std::int64_t quanta);
  // The stepping built twice, with the steps of every mode built in
  // (flatten; the mode choice after an event stays a call): for any x86-64
  // processor and for those with AVX.
  [[gnu::flatten]] void run_sse2(std::int64_t quanta);
  [[gnu::flatten, TOVANE_PLANT_WIDE_TARGET]] void run_avx(std::int64_t quanta);
  template <std::size_t C, std::size_t W>
  std::int64_t step_in_mode_with(std::int64_t quanta, bool& event);
  template <std::size_t C>
  [[gnu::always_inline]] static bool event_between(const Probe& a, const Probe& b, double h);
  // The same, four conditions at a time where W is 4.
  template <std::size_t C, std::size_t W>
  static bool event_between_at(const Probe& a, const Probe& b, double h);
  template <std::size_t C>
  static int violated(const Probe& before, const Probe& after);  // condition index or -1

  CircuitConstants constants_;
  double projection_limit_ = 0.2;
  std::array<std::unique_ptr<ModeModel>, Mode::kCount> models_;
  // Per mode and gate state (high, low, sr1, sr2 as bits 3..0): the last
  // mode the full choice found consistent without projection.
  struct Remembered {
    bool valid = false;
    Mode mode;
  };
  std::array<std::array<Remembered, 16>, Mode::kCount> remembered_{};
  [[gnu::noinline]] void select_mode_fully(Remembered& remembered);
  // Per mode, gate state (as above) and sign of the tank current (1:
  // positive): the mode choice's first candidate, and whether it qualifies
  // (see build_fast_candidates()).
  struct FastCandidate {
    Mode mode;
    bool qualifies = false;
  };
  std::array<std::array<std::array<FastCandidate, 2>, 16>, Mode::kCount> fast_candidates_{};
  void build_fast_candidates();
  // Per mode: the fast path's candidate that last failed from it and the
  // condition whose look-ahead ruled it out (-1: none yet).
  struct FastFailure {
    Mode candidate;
    int condition = -1;
  };
  std::array<FastFailure, Mode::kCount> fast_failure_{};
  const ModeModel* model_ = nullptr;
  Mode mode_;
  GateState gate_;
  Vec7 z_{};
  Probe probe_{};
  Condition crossed_ = Condition::LowDiodeCurrent;  // last condition that ended a mode

  std::int64_t time_quanta_ = 0;
  double carry_quanta_ = 0.0;

  bool prev_high_ = false;
  bool sense_armed_ = false;
  std::int64_t sense_delay_quanta_ = 0;
  std::int64_t quanta_since_high_on_ = 0;
  double sensed_current_ = 0.0;
  std::uint64_t sense_count_ = 0;

  std::uint64_t shoot_through_count_ = 0;
  std::int64_t shoot_through_quanta_ = 0;
  std::uint64_t mode_changes_ = 0;

  bool accounting_ = true;
  bool fast_ = true;
  bool wide_ = wide_steps_available();
  EnergyCounters energy_;
  ChargeCounters charge_;
};

}  // namespace tovane::sim
