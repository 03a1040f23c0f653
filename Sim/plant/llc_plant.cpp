#include "llc_plant.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tovane::sim {
namespace {

// A condition counts as violated below -kTolerance (amperes or volts).
constexpr double kTolerance = 1e-7;
// Mode choice looks two quanta ahead (ModeModel::look_ahead), so that a
// diode whose current has just crossed zero within the last quantum is seen
// as turning off, and one starting from zero current as turning on.

int floor_log2(std::int64_t n) { return 63 - __builtin_clzll(static_cast<unsigned long long>(n)); }  // n > 0

// Minimum inside (0, 1) of the cubic with end values c0, c1 and end slopes
// m0, m1 (slopes per unit of the normalized interval).
double cubic_interior_min(double c0, double m0, double c1, double m1) {
  const double a = 2.0 * c0 - 2.0 * c1 + m0 + m1;
  const double b = -3.0 * c0 + 3.0 * c1 - 2.0 * m0 - m1;
  double best = std::numeric_limits<double>::infinity();
  auto at = [&](double s) {
    if (s > 0.0 && s < 1.0) best = std::min(best, ((a * s + b) * s + m0) * s + c0);
  };
  // p'(s) = 3a s^2 + 2b s + m0
  const double qa = 3.0 * a, qb = 2.0 * b, qc = m0;
  if (std::fabs(qa) < 1e-300) {
    if (qb != 0.0) at(-qc / qb);
    return best;
  }
  const double disc = qb * qb - 4.0 * qa * qc;
  if (disc < 0.0) return best;
  const double sq = std::sqrt(disc);
  at((-qb - sq) / (2.0 * qa));
  at((-qb + sq) / (2.0 * qa));
  return best;
}

// Puts z on the constraints of an algebraic mode. Series inductors forced to
// one current keep their total flux (Lr i_r + Lm i_m).
inline void constrain(const PlantParams& p, const Mode& m, Vec7& z) {
  if (m.bridge == BridgeMode::Open) z[kIr] = 0.0;
  if (m.rectifier_blocking()) {
    if (m.bridge == BridgeMode::Open) {
      z[kIm] = 0.0;
    } else {
      const double lr = p.resonant_inductance_h, lm = p.magnetizing_inductance_h;
      z[kIr] = z[kIm] = (lr * z[kIr] + lm * z[kIm]) / (lr + lm);
    }
  }
}

// The gates as bits: high, low, sr1, sr2 as bits 3..0. The four bools (0 or
// 1, bytes 0..3 of one word) are moved to bits 27, 26, 25 and 24 by one
// multiply: every other product of a byte and a term lands elsewhere, so no
// two add up.
unsigned gate_bits(const GateState& g) {
  static_assert(std::endian::native == std::endian::little && sizeof(GateState) == sizeof(std::uint32_t));
  static_assert(offsetof(GateState, high) == 0 && offsetof(GateState, low) == 1 && offsetof(GateState, sr1) == 2 &&
                offsetof(GateState, sr2) == 3);
  std::uint32_t word;
  std::memcpy(&word, &g, sizeof word);
  constexpr std::uint64_t kSpread = (1ull << 27) | (1ull << 18) | (1ull << 9) | 1ull;
  return static_cast<unsigned>((word * kSpread) >> 24) & 0xFu;
}

// The four gates compared as one word (GateState is four bools).
bool same_gates(const GateState& a, const GateState& b) {
  static_assert(sizeof(GateState) == sizeof(std::uint32_t));
  std::uint32_t wa, wb;
  std::memcpy(&wa, &a, sizeof wa);
  std::memcpy(&wb, &b, sizeof wb);
  return wa == wb;
}

inline bool constrains(const Mode& m) { return m.bridge == BridgeMode::Open || m.rectifier_blocking(); }

// Lower bound of the cubic above over [0, 1] without solving for its
// extremum: p(s) >= min(c0, c1) - max(|m0 - d|, |m1 - d|) / 4, d = c1 - c0.
bool cubic_surely_above(double c0, double m0, double c1, double m1, double floor) {
  const double d = c1 - c0;
  return std::min(c0, c1) - 0.25 * std::max(std::fabs(m0 - d), std::fabs(m1 - d)) >= floor;
}

// Whether the cubic above dips below -kTolerance inside (0, 1), as
// cubic_interior_min() answers it. The cubic lies above the lowest of its
// Bernstein control points c0, c0 + m0 / 3, c1 - m1 / 3 and c1; where that
// clears the floor by a margin far beyond the roundings of both tests
// (about 1e-14 of the magnitudes), the answer is no without solving for the
// stationary points. Nearly every cubic the cheaper bound leaves open is
// settled so.
inline bool cubic_dips_below(double c0, double m0, double c1, double m1) {
  constexpr double kThird = 1.0 / 3.0;
  const double hull = std::min(std::min(c0, c0 + m0 * kThird), std::min(c1 - m1 * kThird, c1));
  const double margin = 1e-12 * (std::fabs(c0) + std::fabs(c1) + std::fabs(m0) + std::fabs(m1));
  if (hull - margin >= -kTolerance) return false;
  return cubic_interior_min(c0, m0, c1, m1) < -kTolerance;
}

}  // namespace

bool LlcPlant::cubic_dips_below_tolerance(double c0, double m0, double c1, double m1) {
  return cubic_dips_below(c0, m0, c1, m1);
}

LlcPlant::LlcPlant(const PlantParams& params) {
  validate(params);
  constants_.params = params;
  // Largest current an algebraic mode may absorb on entry (the tank current
  // when the bridge opens, the transformer current when the rectifier
  // blocks). A boundary is met within one quantum, so the overshoot is at
  // most one quantum of the fastest current slope, about three times the
  // bus voltage across Lr, with a factor 4 of margin: 0.6 A for the default
  // stage.
  projection_limit_ = std::max(0.2, 4.0 * kTimeQuantum * 3.0 * std::fabs(params.source_voltage_v) /
                                        params.resonant_inductance_h);
  const double r = std::max(params.load_resistance_ohm, kMinLoadResistanceOhm);
  constants_.load_conductance = std::isinf(r) ? 0.0 : 1.0 / r;
  z_[kVsrc] = params.source_voltage_v;
  z_[kOne] = 1.0;
  build_fast_candidates();
  precharge(0.0);
}

// The mode choice's first candidate for every mode, gate state and sign of
// the tank current: the mode with its gated parts set from the gates (an
// opened bridge on the body diode the current flows through, a rectifier
// whose gate went off on its body diode). A constrained candidate qualifies
// only if the mode it comes from holds the same constraint (then projecting
// changes nothing).
void LlcPlant::build_fast_candidates() {
  for (std::size_t index = 0; index < Mode::kCount; ++index) {
    const Mode from{static_cast<BridgeMode>(index / 9), static_cast<BranchMode>(index / 3 % 3),
                    static_cast<BranchMode>(index % 3)};
    for (unsigned gates = 0; gates < 16; ++gates) {
      for (const bool current_positive : {false, true}) {
        Mode m = from;
        if ((gates & 8u) != 0) m.bridge = BridgeMode::HighSwitch;
        else if ((gates & 4u) != 0) m.bridge = BridgeMode::LowSwitch;
        else if (m.bridge == BridgeMode::HighSwitch || m.bridge == BridgeMode::LowSwitch)
          m.bridge = current_positive ? BridgeMode::LowDiode : BridgeMode::HighDiode;
        auto keep = [](BranchMode old, bool gate) {
          if (gate) return BranchMode::Sync;
          return old == BranchMode::Sync ? BranchMode::Diode : old;
        };
        m.branch1 = keep(m.branch1, (gates & 2u) != 0);
        m.branch2 = keep(m.branch2, (gates & 1u) != 0);
        const bool same_constraints = (m.bridge == BridgeMode::Open) == (from.bridge == BridgeMode::Open) &&
                                      m.rectifier_blocking() == from.rectifier_blocking();
        fast_candidates_[index][gates][current_positive ? 1 : 0] = {m, !constrains(m) || same_constraints};
      }
    }
  }
}

const ModeModel& LlcPlant::build_model(const Mode& m) {
  auto& slot = models_[m.index()];
  slot = std::make_unique<ModeModel>(constants_, m);
  return *slot;
}

void LlcPlant::set_source_voltage(double volts) {
  if (!std::isfinite(volts)) return;
  z_[kVsrc] = volts;
  update_probe();
}

void LlcPlant::set_load_resistance(double ohms) {
  if (std::isnan(ohms)) return;
  const double r = std::max(ohms, kMinLoadResistanceOhm);
  constants_.params.load_resistance_ohm = r;
  constants_.load_conductance = std::isinf(r) ? 0.0 : 1.0 / r;
  for (auto& m : models_) m.reset();
  model_ = nullptr;
  select_mode();
}

void LlcPlant::set_state(const PlantState& s) {
  for (const double v : {s.tank_current_a, s.resonant_capacitor_voltage_v, s.magnetizing_current_a,
                         s.output_capacitor_voltage_v, s.bus_voltage_v})
    if (!std::isfinite(v)) throw std::invalid_argument("LlcPlant::set_state: non-finite value");
  z_[kIr] = s.tank_current_a;
  z_[kVcr] = s.resonant_capacitor_voltage_v;
  z_[kIm] = s.magnetizing_current_a;
  z_[kVco] = s.output_capacitor_voltage_v;
  z_[kVbus] = s.bus_voltage_v;
  model_ = nullptr;
  select_mode();
}

PlantState LlcPlant::state() const {
  return {z_[kIr], z_[kVcr], z_[kIm], z_[kVco], z_[kVbus]};
}

void LlcPlant::precharge(double output_voltage_v) {
  set_state({0.0, 0.5 * z_[kVsrc], 0.0, output_voltage_v, z_[kVsrc]});
}

double LlcPlant::time_s() const { return static_cast<double>(time_quanta_) * kTimeQuantum; }
double LlcPlant::shoot_through_time_s() const {
  return static_cast<double>(shoot_through_quanta_) * kTimeQuantum;
}
double LlcPlant::output_voltage() const { return dot(model_->rows().output_voltage, z_); }
double LlcPlant::output_current() const { return dot(model_->rows().load_current, z_); }
double LlcPlant::source_current() const { return dot(model_->rows().source_current, z_); }
double LlcPlant::bridge_current() const { return dot(model_->rows().bridge_current, z_); }
double LlcPlant::bridge_node_voltage() const { return dot(model_->rows().node_voltage, z_); }
double LlcPlant::primary_voltage() const { return dot(model_->rows().primary_voltage, z_); }
double LlcPlant::rectifier_current(int branch) const {
  return dot(branch == 1 ? model_->rows().branch1_current : model_->rows().branch2_current, z_);
}
double LlcPlant::stored_energy() const { return tovane::sim::stored_energy(constants_.params, z_); }

void LlcPlant::set_sense_delay(double seconds) {
  sense_delay_quanta_ = std::isfinite(seconds) && seconds > 0.0
                            ? static_cast<std::int64_t>(std::llround(seconds / kTimeQuantum))
                            : 0;
}

void LlcPlant::reset_counters() {
  energy_ = {};
  charge_ = {};
  shoot_through_count_ = 0;
  shoot_through_quanta_ = 0;
  mode_changes_ = 0;
}

// ---------------------------------------------------------------- mode choice

inline bool LlcPlant::feasible(const Mode& m, const Vec7& z) const {
  if (m.bridge == BridgeMode::Open && std::fabs(z[kIr]) > projection_limit_) return false;
  if (m.rectifier_blocking()) {
    if (std::fabs(z[kIr] - z[kIm]) > projection_limit_) return false;
    if (m.bridge == BridgeMode::Open && std::fabs(z[kIm]) > projection_limit_) return false;
  }
  return true;
}

// Projects z onto the constraints of an algebraic mode; the energy that
// removes is booked as loss.
void LlcPlant::project(const Mode& m, Vec7& z) {
  if (!constrains(m)) return;
  const PlantParams& p = constants_.params;
  if (!accounting_) {
    constrain(p, m, z);
    return;
  }
  const double before = tovane::sim::stored_energy(p, z);
  constrain(p, m, z);
  const double removed = before - tovane::sim::stored_energy(p, z);
  energy_.projection_j += removed;
  energy_.loss_j += removed;
}

// A mode is consistent with z when none of its conditions is negative a
// short look-ahead later (exactly, from the mode's own ladder: a linear
// extrapolation would be fooled by modes whose time constant is shorter than
// the look-ahead). score = the worst such value.
bool LlcPlant::consistent(const ModeModel& m, const Vec7& z, double& score, ModeModel::EntryRows& at) const {
  score = std::numeric_limits<double>::infinity();
  if (m.condition_count() == 0) return true;
  m.entry_into(z, at, wide_);
  for (std::size_t k = 0; k < m.condition_count(); ++k) score = std::min(score, at[m.look_ahead_row(k)]);
  return score >= -kTolerance;
}

// consistent() without the score, which only the full choice compares: the
// same answer (a NaN look-ahead fails neither).
bool LlcPlant::holds(const ModeModel& m, const Vec7& z, ModeModel::EntryRows& at) const {
  if (m.condition_count() == 0) return true;
  m.entry_into(z, at, wide_);
  for (std::size_t k = 0; k < m.condition_count(); ++k)
    if (at[m.look_ahead_row(k)] < -kTolerance) return false;
  return true;
}

inline void LlcPlant::enter(const Mode& m, const ModeModel& model, const ModeModel::EntryRows* at,
                            const Vec7* projected) {
  if (!(m == mode_) || model_ == nullptr) ++mode_changes_;
  mode_ = m;
  model_ = &model;
  if (constrains(m)) {
    // Without energy to book, the projection is the state already made.
    if (projected != nullptr && !accounting_) {
      z_ = *projected;
    } else {
      project(m, z_);
    }
  }
  if (at == nullptr) {
    update_probe();
  } else {
    // Fixed-size copies (no library call for a few numbers).
    double* rows = probe_.data() + condition_value_row(0);
    switch (model.condition_count()) {
      case 0: break;
      case 1: std::memcpy(rows, at->data(), 2 * sizeof(double)); break;
      case 2: std::memcpy(rows, at->data(), 4 * sizeof(double)); break;
      case 3: std::memcpy(rows, at->data(), 6 * sizeof(double)); break;
      default: std::memcpy(rows, at->data(), 8 * sizeof(double)); break;
    }
  }
}

// Chooses the conduction mode for the present gates and state. The gates fix
// the transistors and the gated rectifiers; the diodes follow the currents
// and voltages. Candidates that need no projection win over those that do,
// consistent ones over inconsistent ones (which only happen at numerical
// ties, then the least violated wins).
void LlcPlant::select_mode() {
  const unsigned gates = gate_bits(gate_);
  const std::size_t from = mode_.index();
  // Fast path: the present mode with the gated parts updated, if it holds.
  {
    const FastCandidate& candidate = fast_candidates_[from][gates][z_[kIr] > 0.0 ? 1 : 0];
    const Mode m = candidate.mode;
    ModeModel::EntryRows at;
    if (candidate.qualifies) {
      const ModeModel& model = model_for(m);
      // The candidate that failed from this mode before (at every dead time
      // that starts a rectifier diode) mostly fails again on the same
      // condition: that look-ahead alone rules it out, as consistent() would.
      FastFailure& failure = fast_failure_[from];
      const bool fails_again =
          fast_ && failure.condition >= 0 && failure.candidate == m &&
          model.look_ahead_at(z_, static_cast<std::size_t>(failure.condition)) < -kTolerance;
      if (!fails_again) {
        if (holds(model, z_, at)) {
          // Projection may move the state by a rounding: the probe is then
          // taken afresh.
          enter(m, model, constrains(m) ? nullptr : &at);
          return;
        }
        for (std::size_t k = 0; k < model.condition_count(); ++k) {
          if (at[model.look_ahead_row(k)] < -kTolerance) {
            failure = {m, static_cast<int>(k)};
            break;
          }
        }
      }
    }
  }

  // The mode the full choice took the last time under the same gates from
  // the same mode: taken when it holds without projection. It is then the
  // full choice's answer too, since no two diode patterns are consistent at
  // once away from a numerical tie (a conducting diode's current and a
  // blocking one's voltage cannot both stay non-negative as they leave zero).
  Remembered& remembered = remembered_[from][gates];
  if (fast_ && remembered.valid) {
    ModeModel::EntryRows at;
    const ModeModel& model = model_for(remembered.mode);
    if (holds(model, z_, at)) {
      enter(remembered.mode, model, constrains(remembered.mode) ? nullptr : &at);
      return;
    }
  }
  select_mode_fully(remembered);
}

// Every candidate the gates allow (the mode choice's last resort).
void LlcPlant::select_mode_fully(Remembered& remembered) {
  BridgeMode bridges[3];
  std::size_t bridge_count = 0;
  if (gate_.high) {
    bridges[bridge_count++] = BridgeMode::HighSwitch;
  } else if (gate_.low) {
    bridges[bridge_count++] = BridgeMode::LowSwitch;
  } else {
    bridges[bridge_count++] = BridgeMode::LowDiode;
    bridges[bridge_count++] = BridgeMode::HighDiode;
    bridges[bridge_count++] = BridgeMode::Open;
  }
  const BranchMode ungated[2] = {BranchMode::Diode, BranchMode::Off};
  const BranchMode gated[1] = {BranchMode::Sync};
  const BranchMode* b1 = gate_.sr1 ? gated : ungated;
  const BranchMode* b2 = gate_.sr2 ? gated : ungated;
  const std::size_t n1 = gate_.sr1 ? 1 : 2, n2 = gate_.sr2 ? 1 : 2;

  // Ties of rank and score go to the first candidate in the order of the
  // loops below (`order`), whichever pass tried it.
  Mode best{};
  int best_rank = -1;
  double best_score = -std::numeric_limits<double>::infinity();
  std::size_t best_order = 0;
  // Candidates that need no projection are tried first: once one of them is
  // consistent (rank 2), no projecting candidate (rank 1 at best) can win.
  for (const bool projecting : {false, true}) {
    if (projecting && fast_ && best_rank == 2) break;
    std::size_t order = 0;
    for (std::size_t ib = 0; ib < bridge_count; ++ib)
      for (std::size_t i1 = 0; i1 < n1; ++i1)
        for (std::size_t i2 = 0; i2 < n2; ++i2, ++order) {
          const Mode m{bridges[ib], b1[i1], b2[i2]};
          if (constrains(m) != projecting || !feasible(m, z_)) continue;
          Vec7 z = z_;
          constrain(constants_.params, m, z);
          double score = 0.0;
          ModeModel::EntryRows at;
          const bool ok = consistent(model_for(m), z, score, at);
          const int rank = ok ? (projecting ? 1 : 2) : 0;
          if (rank > best_rank ||
              (rank == best_rank && (score > best_score || (score == best_score && order < best_order)))) {
            best = m;
            best_rank = rank;
            best_score = score;
            best_order = order;
          }
        }
  }
  if (best_rank < 0) {
    // Nothing feasible: a large current with every path that could carry it
    // excluded cannot happen with these candidate sets (a diode mode is
    // always feasible), but keep the present mode rather than guess.
    best = mode_;
  }
  if (best_rank == 2) remembered = {true, best};
  enter(best, model_for(best));
}

// After a condition of the present mode went negative, the mode it points to
// is nearly always the next one: a diode that stops conducting blocks (or,
// in the rectifier, hands its current to the other half at once), a
// blocking diode starts, an open node is caught by a body diode. The full
// choice runs only if none of those holds.
void LlcPlant::select_after(Condition crossed) {
  Mode candidates[2] = {mode_, mode_};
  std::size_t count = 1;
  switch (crossed) {
    case Condition::HighDiodeCurrent:
    case Condition::LowDiodeCurrent: candidates[0].bridge = BridgeMode::Open; break;
    case Condition::NodeBelowBus: candidates[0].bridge = BridgeMode::HighDiode; break;
    case Condition::NodeAboveGround: candidates[0].bridge = BridgeMode::LowDiode; break;
    case Condition::Branch1Current:
      candidates[0].branch1 = candidates[1].branch1 = BranchMode::Off;
      if (candidates[1].branch2 == BranchMode::Off) {
        candidates[1].branch2 = BranchMode::Diode;
        count = 2;
      }
      break;
    case Condition::Branch2Current:
      candidates[0].branch2 = candidates[1].branch2 = BranchMode::Off;
      if (candidates[1].branch1 == BranchMode::Off) {
        candidates[1].branch1 = BranchMode::Diode;
        count = 2;
      }
      break;
    case Condition::Branch1Blocking: candidates[0].branch1 = BranchMode::Diode; break;
    case Condition::Branch2Blocking: candidates[0].branch2 = BranchMode::Diode; break;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Mode& m = candidates[i];
    ModeModel::EntryRows at;
    if (!constrains(m)) {  // always feasible, taken at z_ as it is
      const ModeModel& model = model_for(m);
      if (holds(model, z_, at)) {
        enter(m, model, &at);
        return;
      }
      continue;
    }
    if (!feasible(m, z_)) continue;
    Vec7 z = z_;
    constrain(constants_.params, m, z);
    const ModeModel& model = model_for(m);
    if (holds(model, z, at)) {
      enter(m, model, &at, &z);  // z is the state enter() projects to
      return;
    }
  }
  select_mode();
}

// ------------------------------------------------------------------- stepping

void LlcPlant::update_probe() {
  if (model_ != nullptr) model_->conditions_into(z_, probe_.data() + condition_value_row(0));
}

template <std::size_t C>
int LlcPlant::violated(const Probe& before, const Probe& after) {
  for (std::size_t k = 0; k < C; ++k) {
    const double v = after[condition_value_row(k)];
    if (v < -kTolerance && v < before[condition_value_row(k)]) return static_cast<int>(k);
  }
  return -1;
}

#if TOVANE_PLANT_WIDE
// The test of event_between() for all conditions at once, four wide (the
// same operations per condition, so the same answer): any condition that
// fell below -kTolerance at the end, or that did not start below it and
// whose cubic is not surely above it and dips below it inside.
template <std::size_t C>
[[TOVANE_PLANT_WIDE_TARGET]] inline bool event_between_wide(const double* a, const double* b, double h) {
  static_assert(C >= 1 && C <= 4);
  using Mask4 = long long __attribute__((vector_size(32)));
  // Value and rate of condition k sit in rows 8 + 2k and 9 + 2k: unpacking
  // the two groups of four rows gives the values of conditions 0, 2, 1, 3
  // and their rates. With one or two conditions the first group serves
  // twice; the lanes of conditions the mode does not have are masked off.
  constexpr int kLanes = C == 1 ? 0b0011 : C == 3 ? 0b0111 : 0b1111;
  constexpr std::size_t kSecond = condition_value_row(C > 2 ? 2 : 0);
  const Double4 a01 = *reinterpret_cast<const Double4Unaligned*>(a + condition_value_row(0));
  const Double4 a23 = *reinterpret_cast<const Double4Unaligned*>(a + kSecond);
  const Double4 b01 = *reinterpret_cast<const Double4Unaligned*>(b + condition_value_row(0));
  const Double4 b23 = *reinterpret_cast<const Double4Unaligned*>(b + kSecond);
  const Double4 c0 = __builtin_shufflevector(a01, a23, 0, 4, 2, 6);
  const Double4 c1 = __builtin_shufflevector(b01, b23, 0, 4, 2, 6);
  const Double4 hv = {h, h, h, h};
  const Double4 floor = {-kTolerance, -kTolerance, -kTolerance, -kTolerance};
  const Mask4 fell = (c1 < floor) & (c1 < c0);
  if (__builtin_ia32_movmskpd256(reinterpret_cast<Double4>(fell)) & kLanes) return true;
  const Double4 m0 = __builtin_shufflevector(a01, a23, 1, 5, 3, 7) * hv;
  const Double4 m1 = __builtin_shufflevector(b01, b23, 1, 5, 3, 7) * hv;
  // cubic_surely_above(), lane by lane (std::min, std::max and std::fabs as
  // they are defined).
  const Mask4 magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                           0x7fffffffffffffffLL};
  const Double4 d = c1 - c0;
  const Double4 s0 = reinterpret_cast<Double4>(reinterpret_cast<Mask4>(m0 - d) & magnitude);
  const Double4 s1 = reinterpret_cast<Double4>(reinterpret_cast<Mask4>(m1 - d) & magnitude);
  const Double4 lowest = c1 < c0 ? c1 : c0;
  const Double4 steepest = s0 < s1 ? s1 : s0;
  const Mask4 settled = (c0 < floor) | (lowest - 0.25 * steepest >= floor);
  int open = ~__builtin_ia32_movmskpd256(reinterpret_cast<Double4>(settled)) & kLanes;
  for (; open != 0; open &= open - 1) {
    const int k = __builtin_ctz(static_cast<unsigned>(open));
    if (cubic_dips_below(c0[k], m0[k], c1[k], m1[k])) return true;
  }
  return false;
}
#endif

template <std::size_t C>
inline bool LlcPlant::event_between(const Probe& a, const Probe& b, double h) {
  for (std::size_t k = 0; k < C; ++k) {
    const double c0 = a[condition_value_row(k)], c1 = b[condition_value_row(k)];
    if (c1 < -kTolerance && c1 < c0) return true;
    if (c0 < -kTolerance) continue;  // started beyond: only a further fall counts
    const double m0 = a[condition_rate_row_index(k)] * h, m1 = b[condition_rate_row_index(k)] * h;
    if (cubic_surely_above(c0, m0, c1, m1, -kTolerance)) continue;
    if (cubic_dips_below(c0, m0, c1, m1)) return true;
  }
  return false;
}

template <std::size_t C, std::size_t W>
inline bool LlcPlant::event_between_at(const Probe& a, const Probe& b, double h) {
#if TOVANE_PLANT_WIDE
  if constexpr (W == 4 && C > 0) return event_between_wide<C>(a.data(), b.data(), h);
#endif
  return event_between<C>(a, b, h);
}

template <std::size_t C, std::size_t W>
inline LlcPlant::Trial LlcPlant::trial(int level) const {
  Trial t;  // the block is written below, not zeroed first
  t.level = level;
  t.quanta = std::int64_t{1} << level;
  t.energy = &model_->energy(level);
  apply_block_rows_into<kStepRowsUsed<C>, kStepRows, W>(model_->step(level), z_, t.block.data());
  return t;
}

template <std::size_t C, std::size_t W>
inline LlcPlant::Trial LlcPlant::span_trial(const ModeModel::Span& s) const {
  Trial t;
  t.level = -1;
  t.quanta = s.quanta;
  t.energy = &s.energy;
  apply_block_rows_into<kStepRowsUsed<C>, kStepRows, W>(s.step, z_, t.block.data());
  return t;
}

template <std::size_t C, std::size_t W>
inline void LlcPlant::accept(const Trial& t) {
  std::array<double, kChargeRows> halved;
  const double* q = t.block.data() + kStepChargeRow;
  if (t.charge != nullptr) {
    halved = apply_block<kChargeRows, W>(*t.charge, z_);
    q = halved.data();
  }
  charge_.source_c += q[kRowSourceCharge];
  charge_.bridge_c += q[kRowBridgeCharge];
  charge_.load_c += q[kRowLoadCharge];
  if (accounting_) {
    const auto w = apply_block<kEnergyRows, W>(*t.energy, z_);
    double loss = 0.0, out = 0.0;
    for (std::size_t i = 0; i < kAugmentedSize; ++i) {
      loss += z_[i] * w[kRowLossForm + i];
      out += z_[i] * w[kRowOutputForm + i];
    }
    energy_.input_j += z_[kVsrc] * q[kRowSourceCharge];
    energy_.loss_j += loss;
    energy_.output_j += out;
  }
  // Fixed-size copies, which the compiler makes with vector moves.
  std::memcpy(z_.data(), t.block.data(), kDynamicStates * sizeof(double));
  // Only the condition rows of a probe are ever read.
  constexpr std::size_t kConditionRows = kStepRowsUsed<C> - condition_value_row(0);
  if constexpr (kConditionRows > 0)
    std::memcpy(probe_.data() + condition_value_row(0), t.block.data() + condition_value_row(0),
                kConditionRows * sizeof(double));
  time_quanta_ += t.quanta;
}

// Where, as a fraction of a step of length h that event_between() flagged,
// the first condition falls below -kTolerance on the cubic through the
// step's end values and slopes (0 for one that is already below).
double LlcPlant::first_crossing(const Probe& a, const Probe& b, std::size_t conditions, double h, double quanta,
                                bool to_the_quantum) {
  double first = 1.0;
  for (std::size_t k = 0; k < conditions; ++k) {
    const double c0 = a[condition_value_row(k)], c1 = b[condition_value_row(k)];
    if (c0 < -kTolerance) {
      if (c1 < c0) return 0.0;
      continue;
    }
    const double m0 = a[condition_rate_row_index(k)] * h, m1 = b[condition_rate_row_index(k)] * h;
    if (c1 >= -kTolerance && cubic_surely_above(c0, m0, c1, m1, -kTolerance)) continue;
    // p(s) + tol on the monotone pieces between the roots of p'.
    const double ca = 2.0 * c0 - 2.0 * c1 + m0 + m1;
    const double cb = -3.0 * c0 + 3.0 * c1 - 2.0 * m0 - m1;
    auto p = [&](double s) { return ((ca * s + cb) * s + m0) * s + c0 + kTolerance; };
    double bounds[4] = {0.0, 1.0, 1.0, 1.0};
    std::size_t n = 1;
    const double qa = 3.0 * ca, qb = 2.0 * cb;
    auto add = [&](double s) {
      if (s > 0.0 && s < 1.0) bounds[n++] = s;
    };
    if (std::fabs(qa) < 1e-300) {
      if (qb != 0.0) add(-m0 / qb);
    } else {
      const double disc = qb * qb - 4.0 * qa * m0;
      if (disc >= 0.0) {
        const double sq = std::sqrt(disc);
        const double r1 = (-qb - sq) / (2.0 * qa), r2 = (-qb + sq) / (2.0 * qa);
        add(std::min(r1, r2));
        add(std::max(r1, r2));
      }
    }
    bounds[n++] = 1.0;
    for (std::size_t i = 1; i < n; ++i) {
      double lo = bounds[i - 1], hi = bounds[i];
      if (lo >= first) break;
      double phi = p(hi);
      if (phi >= 0.0) continue;
      // Regula falsi (Illinois) on a monotone piece, to a small fraction of
      // a quantum: the aim only needs the quantum. With `to_the_quantum` it
      // stops as soon as both ends of the bracket lie in one quantum: every
      // later upper end stays in the bracket (up to a few roundings, hence
      // the margin), so the aim (the quantum of the smallest upper end over
      // all conditions) is the one the full search gives.
      double plo = p(lo);
      int side = 0;
      for (int it = 0; it < 60; ++it) {
        const double width = (hi - lo) * quanta;
        if (!(width > 0.05)) break;
        if (width < 1.0 && to_the_quantum &&
            static_cast<std::int64_t>(lo * quanta) == static_cast<std::int64_t>(hi * quanta * (1.0 + 1e-12)))
          break;
        const double mid = plo > phi ? lo + (hi - lo) * plo / (plo - phi) : 0.5 * (lo + hi);
        const double pm = p(mid);
        if (pm < 0.0) {
          hi = mid;
          phi = pm;
          if (side == -1) plo *= 0.5;
          side = -1;
        } else {
          lo = mid;
          plo = pm;
          if (side == 1) phi *= 0.5;
          side = 1;
        }
      }
      first = std::min(first, hi);
      break;
    }
  }
  return first;
}

// `quanta` in the present mode and the next ones, a mode choice after each
// event.
template <std::size_t W>
inline void LlcPlant::run_with(std::int64_t quanta) {
  while (quanta > 0) {
    bool event = false;
    switch (model_->condition_count()) {
      case 0: quanta -= step_in_mode_with<0, W>(quanta, event); break;
      case 1: quanta -= step_in_mode_with<1, W>(quanta, event); break;
      case 2: quanta -= step_in_mode_with<2, W>(quanta, event); break;
      case 3: quanta -= step_in_mode_with<3, W>(quanta, event); break;
      default: quanta -= step_in_mode_with<4, W>(quanta, event); break;
    }
    if (event) select_after(crossed_);
  }
}

void LlcPlant::run_sse2(std::int64_t quanta) { run_with<2>(quanta); }
void LlcPlant::run_avx(std::int64_t quanta) { run_with<4>(quanta); }

bool LlcPlant::wide_steps_available() {
#if TOVANE_PLANT_WIDE
  static const bool available = __builtin_cpu_supports("avx");
#else
  static const bool available = false;
#endif
  return available;
}

bool LlcPlant::set_wide_steps(bool on) {
  wide_ = on && wide_steps_available();
  return wide_;
}

// Advances up to `quanta` in the present mode. Stops one quantum after a
// condition of the mode goes negative (event = true) and returns the quanta
// taken. A step is checked at its end and, through the cubic through the end
// values and slopes, inside. A suspected crossing is aimed at: the steps go
// up to the quantum before the cubic's crossing and one quantum across it;
// an aim that misses twice (the cubic was off, or the dip was not there) is
// followed by halving, which is also the plain path.
template <std::size_t C, std::size_t W>
inline std::int64_t LlcPlant::step_in_mode_with(std::int64_t quanta, bool& event) {
  static_assert(C <= kMaxConditions);
  event = false;
  std::int64_t done = 0;
  std::int64_t aim = -1;  // quanta to the quantum before an estimated crossing
  int misses = fast_ ? 0 : 2;
  // One quantum that may carry a condition across zero: true if it did.
  auto across = [&](const Trial& t) __attribute__((always_inline)) {
    const int crossed = violated<C>(probe_, t.block);
    accept<C, W>(t);
    done += 1;
    if (crossed < 0) return false;
    event = true;
    crossed_ = model_->condition(static_cast<std::size_t>(crossed));
    return true;
  };
  // The quanta up to the quantum before the crossing the cubic through a
  // flagged step's ends puts first.
  auto aim_in = [&](const Trial& end, double h) __attribute__((always_inline)) {
    const auto length = static_cast<double>(end.quanta);
    const auto estimate = static_cast<std::int64_t>(first_crossing(probe_, end.block, C, h, length) * length);
    return std::min(estimate, end.quanta - 1);
  };
  // What is left below one chunk (a short advance, as at rest between two
  // ADC instants) is one or two tabled steps: taken here while they stay
  // clear of any condition, without the aiming and halving below, which
  // takes over from where this stops with the same step it would have
  // tried itself. A flagged step longer than a quantum is aimed at here, as
  // the loop below would do with it first.
  if (fast_) {
    const std::int64_t chunk_quanta = std::int64_t{1} << model_->chunk_level();
    while (done < quanta && quanta - done < chunk_quanta) {
      const std::int64_t remaining = quanta - done;
      const bool tabled = (remaining & (remaining - 1)) != 0;
      if (tabled && accounting_) model_->add_span_energy();
      Trial end = tabled ? span_trial<C, W>(model_->span(remaining)) : trial<C, W>(floor_log2(remaining));
      const double h = static_cast<double>(end.quanta) * kTimeQuantum;
      if (event_between_at<C, W>(probe_, end.block, h)) {
        if (end.quanta > 1) aim = aim_in(end, h);
        break;
      }
      accept<C, W>(end);
      done += end.quanta;
    }
  }
  while (done < quanta) {
    const std::int64_t remaining = quanta - done;
    if (aim == 0) {
      aim = -1;
      if (across(trial<C, W>(0))) return done;
      ++misses;
      continue;
    }
    const std::int64_t limit = aim > 0 ? std::min(remaining, aim) : remaining;
    const int chunk = model_->chunk_level();
    const int top = std::min(chunk, floor_log2(limit));
    const bool tabled = misses < 2 && limit < (std::int64_t{1} << chunk) && (limit & (limit - 1)) != 0;
    if (tabled && accounting_) model_->add_span_energy();
    Trial end = tabled ? span_trial<C, W>(model_->span(limit)) : trial<C, W>(top);
    double h = static_cast<double>(end.quanta) * kTimeQuantum;
    if (!event_between_at<C, W>(probe_, end.block, h)) {
      accept<C, W>(end);
      done += end.quanta;
      if (aim > 0) aim -= end.quanta;
      continue;
    }
    if (misses < 2 && end.quanta > 1) {
      aim = aim_in(end, h);
      continue;
    }
    bool resolved = false;
    while (end.level > 0 && !resolved) {
      h *= 0.5;
      const Trial mid = trial<C, W>(end.level - 1);
      if (event_between_at<C, W>(probe_, mid.block, h)) {
        end = mid;
        continue;
      }
      accept<C, W>(mid);
      done += mid.quanta;
      // The second half ends where `end` did.
      end.level = mid.level;
      end.quanta = mid.quanta;
      end.charge = &model_->charge(mid.level);
      end.energy = mid.energy;
      if (event_between_at<C, W>(probe_, end.block, h)) continue;
      accept<C, W>(end);  // the suspected dip was not there
      done += end.quanta;
      resolved = true;
    }
    if (resolved) continue;
    if (across(end)) return done;
  }
  return done;
}

void LlcPlant::run(std::int64_t quanta) {
  if (wide_) {
    run_avx(quanta);
  } else {
    run_sse2(quanta);
  }
}

void LlcPlant::advance(double dt_s, const GateState& g) {
  if (!(dt_s > 0.0 && dt_s <= std::numeric_limits<double>::max())) return;  // also NaN and infinity
  const double total = carry_quanta_ + dt_s / kTimeQuantum;
  // Nearest whole quantum, halves up, as llround for total > -0.5 (the carry
  // is at least -0.5 and dt_s positive), without the library call: the
  // fraction total - trunc(total) is exact.
  std::int64_t quanta = static_cast<std::int64_t>(total);
  if (total - static_cast<double>(quanta) >= 0.5) ++quanta;
  carry_quanta_ = total - static_cast<double>(quanta);

  GateState eff = g;
  if (g.high && g.low) {
    ++shoot_through_count_;
    shoot_through_quanta_ += quanta;
    eff.high = eff.low = false;
  }
  if (eff.high && !prev_high_) {
    quanta_since_high_on_ = 0;
    sense_armed_ = true;
  }
  prev_high_ = eff.high;
  if (!same_gates(eff, gate_) || model_ == nullptr) {
    gate_ = eff;
    select_mode();
  }

  if (!(sense_armed_ && eff.high)) {  // no sample to take in this interval
    run(quanta);
    quanta_since_high_on_ += quanta;
    return;
  }
  while (quanta > 0 || (sense_armed_ && eff.high && quanta_since_high_on_ == sense_delay_quanta_)) {
    if (sense_armed_ && eff.high) {
      const std::int64_t to_sense = sense_delay_quanta_ - quanta_since_high_on_;
      if (to_sense < 0) {
        sense_armed_ = false;  // the delay was shortened past this edge
        continue;
      }
      if (to_sense <= quanta) {
        run(to_sense);
        quanta -= to_sense;
        quanta_since_high_on_ += to_sense;
        sensed_current_ = z_[kIr];
        ++sense_count_;
        sense_armed_ = false;
        continue;
      }
    }
    run(quanta);
    quanta_since_high_on_ += quanta;
    quanta = 0;
  }
}

}  // namespace tovane::sim
