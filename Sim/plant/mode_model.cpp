#include "mode_model.h"

#include <algorithm>
#include <cmath>

namespace tovane::sim {
namespace {

constexpr int kMaxLevel = 24;  // 2^24 quanta = 13 ms

Vec7 unit(std::size_t j) {
  Vec7 e{};
  e[j] = 1.0;
  return e;
}

// exp(M s) - I by its Taylor series; used for steps where |M s| < 1e-2,
// where 12 terms reach rounding.
Mat7 expm1_taylor(const Mat7& m, double s) {
  const Mat7 ms = scale(m, s);
  Mat7 term = ms;
  Mat7 sum = ms;
  for (int k = 2; k <= 12; ++k) {
    term = scale(multiply(term, ms), 1.0 / k);
    sum = add(sum, term);
  }
  return sum;
}

// Number of halvings of one quantum that bring |M h| below 1e-2 (infinity
// norm, an overestimate: extra halvings only cost build time). Zero for the
// default stage; very stiff modes (milliohm loops with large capacitors)
// need a few.
int base_halvings(const Mat7& m) {
  double norm = 0.0;
  for (const Vec7& row : m) {
    double sum = 0.0;
    for (const double v : row) sum += std::fabs(v);
    norm = std::max(norm, sum);
  }
  int k = 0;
  while (norm * std::ldexp(kTimeQuantum, -k) > 1e-2 && k < 60) ++k;
  return k;
}

// Symmetric matrix of a quadratic function of z, by polarization.
template <typename Power>
Mat7 quadratic_form_of(Power power) {
  Mat7 q{};
  for (std::size_t i = 0; i < kAugmentedSize; ++i) q[i][i] = power(unit(i));
  for (std::size_t i = 0; i < kAugmentedSize; ++i)
    for (std::size_t j = i + 1; j < kAugmentedSize; ++j) {
      Vec7 e = unit(i);
      e[j] = 1.0;
      q[i][j] = q[j][i] = 0.5 * (power(e) - q[i][i] - q[j][j]);
    }
  return q;
}

// Fastest rate the mode can show, as the infinity norm of its dynamic block
// in energy-scaled coordinates (x_i sqrt(L or C)). In those coordinates an
// LC pair contributes exactly its angular frequency and an RC branch its
// inverse time constant, and any induced norm bounds the spectral radius.
// States an algebraic mode holds fixed (the tank current of an open bridge,
// both inductor currents of an open bridge with a blocking rectifier) drop
// out of the bound.
double rate_bound(const Mat7& m, const PlantParams& p, const Mode& mode) {
  const std::array<double, kDynamicStates> storage = {
      p.resonant_inductance_h, p.resonant_capacitance_f, p.magnetizing_inductance_h,
      p.output_capacitance_f, p.bus_capacitance_f};
  double norm = 0.0;
  for (std::size_t i = 0; i < kDynamicStates; ++i) {
    double row = 0.0;
    for (std::size_t j = 0; j < kDynamicStates; ++j) {
      if (mode.bridge == BridgeMode::Open && (j == kIr || (j == kIm && mode.rectifier_blocking())))
        continue;
      row += std::fabs(m[i][j]) * std::sqrt(storage[i] / storage[j]);
    }
    norm = std::max(norm, row);
  }
  return norm;
}

}  // namespace

ModeModel::ModeModel(const CircuitConstants& constants, const Mode& mode) : mode_(mode) {
  for (std::size_t j = 0; j < kAugmentedSize; ++j) {
    const CircuitValues v = evaluate(constants, mode, unit(j));
    for (std::size_t i = 0; i < kAugmentedSize; ++i) generator_[i][j] = v.derivative[i];
    rows_.node_voltage[j] = v.node_voltage;
    rows_.primary_voltage[j] = v.primary_voltage;
    rows_.branch1_current[j] = v.branch1_current;
    rows_.branch2_current[j] = v.branch2_current;
    rows_.output_voltage[j] = v.output_voltage;
    rows_.load_current[j] = v.load_current;
    rows_.source_current[j] = v.source_current;
    rows_.bridge_current[j] = v.bridge_current;
    condition_count_ = v.condition_count;
    for (std::size_t k = 0; k < v.condition_count; ++k) {
      conditions_[k] = v.conditions[k];
      condition_rows_[k][j] = v.condition_values[k];
    }
  }
  for (std::size_t k = 0; k < condition_count_; ++k)
    condition_rate_rows_[k] = row_times(condition_rows_[k], generator_);
  for (std::size_t j = 0; j < kAugmentedSize; ++j) {
    for (std::size_t i = 0; i < kDynamicStates; ++i) probe_block_[j][i] = (i == j) ? 1.0 : 0.0;
    for (std::size_t k = 0; k < condition_count_; ++k) {
      probe_block_[j][condition_value_row(k)] = entry_block_[j][2 * k] = condition_rows_[k][j];
      probe_block_[j][condition_rate_row_index(k)] = entry_block_[j][2 * k + 1] = condition_rate_rows_[k][j];
    }
  }

  loss_form_ = quadratic_form_of([&](const Vec7& z) { return evaluate(constants, mode, z).loss_power; });
  output_form_ = quadratic_form_of([&](const Vec7& z) { return evaluate(constants, mode, z).output_power; });

  // One unchecked step spans at most 1.4 rad of the fastest oscillation (or
  // 1.4 of the shortest time constant). Over that span the cubic through the
  // end values and slopes follows a sinusoid within 1 % of its amplitude
  // (1.4^4 / 384), so a condition that dips below zero by more than that is
  // always seen; shallower dips (a diode that would block for a moment) are
  // not resolved.
  const double rate = rate_bound(generator_, constants.params, mode_);
  const double max_step = rate > 0.0 ? 1.4 / rate : kTimeQuantum * std::ldexp(1.0, kMaxLevel);
  chunk_level_ = 0;
  while (chunk_level_ < kMaxLevel && kTimeQuantum * std::ldexp(1.0, chunk_level_ + 1) <= max_step)
    ++chunk_level_;
  build_ladder();
  build_spans(false);
  clear_negative_zeros();
}

namespace {

template <std::size_t Rows>
void clear_negative_zeros_in(BlockColumns<Rows>& block) {
  for (double& v : block[kOne])
    if (v == 0.0) v = 0.0;
}

}  // namespace

void ModeModel::clear_negative_zeros() {
  for (auto& b : steps_) clear_negative_zeros_in(b);
  for (auto& b : charge_) clear_negative_zeros_in(b);
  for (auto& b : energy_) clear_negative_zeros_in(b);
  clear_negative_zeros_in(probe_block_);
  clear_negative_zeros_in(entry_block_);
}

void ModeModel::clear_negative_zeros_in_spans() const {
  for (auto* table : {&fine_, &coarse_})
    for (Span& s : *table) {
      clear_negative_zeros_in(s.step);
      clear_negative_zeros_in(s.energy);
    }
}

void ModeModel::entry_rows_wide(const Vec7& z, double* out) const { entry_rows<4>(z, out); }

void ModeModel::add_span_energy() const {
  if (!span_energy_) build_spans(true);
}

void ModeModel::build_ladder() {

  // At least two levels: mode choice looks two quanta ahead.
  const int top = std::max(chunk_level_, 1);
  steps_.resize(static_cast<std::size_t>(top) + 1);
  charge_.resize(steps_.size());
  energy_.resize(steps_.size());

  // Base step: one quantum, halved until the Taylor series and a 3-point
  // Gauss-Legendre rule are exact to rounding over it.
  const int halvings = base_halvings(generator_);
  const double h = std::ldexp(kTimeQuantum, -halvings);
  Mat7 e = expm1_taylor(generator_, h);  // exp(M h) - I, kept apart from I for precision

  const double g = std::sqrt(15.0) / 10.0;
  const double nodes[3] = {0.5 - g, 0.5, 0.5 + g};
  const double weights[3] = {5.0 / 18.0, 8.0 / 18.0, 5.0 / 18.0};
  Mat7 w_loss{}, w_out{};
  Vec7 c_src{}, c_bridge{}, c_load{};
  for (int k = 0; k < 3; ++k) {
    const Mat7 phi = add(identity_matrix(), expm1_taylor(generator_, nodes[k] * h));
    const Mat7 phit = transpose(phi);
    const double w = weights[k] * h;
    w_loss = add(w_loss, scale(multiply(phit, multiply(loss_form_, phi)), w));
    w_out = add(w_out, scale(multiply(phit, multiply(output_form_, phi)), w));
    const Vec7 s = row_times(rows_.source_current, phi);
    const Vec7 b = row_times(rows_.bridge_current, phi);
    const Vec7 l = row_times(rows_.load_current, phi);
    for (std::size_t j = 0; j < kAugmentedSize; ++j) {
      c_src[j] += w * s[j];
      c_bridge[j] += w * b[j];
      c_load[j] += w * l[j];
    }
  }

  // Doubles every quantity from step h to 2h.
  auto double_step = [&] {
    const Mat7 phi = add(identity_matrix(), e);
    const Mat7 phit = transpose(phi);
    w_loss = add(w_loss, multiply(phit, multiply(w_loss, phi)));
    w_out = add(w_out, multiply(phit, multiply(w_out, phi)));
    const Vec7 s = row_times(c_src, phi);
    const Vec7 b = row_times(c_bridge, phi);
    const Vec7 l = row_times(c_load, phi);
    for (std::size_t j = 0; j < kAugmentedSize; ++j) {
      c_src[j] += s[j];
      c_bridge[j] += b[j];
      c_load[j] += l[j];
    }
    e = add(scale(e, 2.0), multiply(e, e));  // (I + E)^2 - I
  };
  for (int i = 0; i < halvings; ++i) double_step();

  for (int level = 0; level <= top; ++level) {
    const Mat7 phi = add(identity_matrix(), e);
    auto& step = steps_[static_cast<std::size_t>(level)];
    auto& charge = charge_[static_cast<std::size_t>(level)];
    auto& energy = energy_[static_cast<std::size_t>(level)];
    auto set_step_row = [&](std::size_t row, const Vec7& r) {
      for (std::size_t j = 0; j < kAugmentedSize; ++j) step[j][row] = r[j];
    };
    for (std::size_t i = 0; i < kDynamicStates; ++i) set_step_row(i, phi[i]);
    for (std::size_t k = 0; k < condition_count_; ++k) {
      const Vec7 at_end = row_times(condition_rows_[k], phi);
      set_step_row(condition_value_row(k), at_end);
      set_step_row(condition_rate_row_index(k), row_times(condition_rate_rows_[k], phi));
      if (level == 1)
        for (std::size_t j = 0; j < kAugmentedSize; ++j) entry_block_[j][look_ahead_row(k)] = at_end[j];
    }
    for (std::size_t j = 0; j < kAugmentedSize; ++j) {
      for (std::size_t i = 0; i < kAugmentedSize; ++i) {
        energy[j][kRowLossForm + i] = w_loss[i][j];
        energy[j][kRowOutputForm + i] = w_out[i][j];
      }
      charge[j][kRowSourceCharge] = step[j][kStepChargeRow + kRowSourceCharge] = c_src[j];
      charge[j][kRowBridgeCharge] = step[j][kStepChargeRow + kRowBridgeCharge] = c_bridge[j];
      charge[j][kRowLoadCharge] = step[j][kStepChargeRow + kRowLoadCharge] = c_load[j];
    }
    if (level == top) break;
    double_step();
  }
}

namespace {

// A step as matrices: the state map, the charge rows and the energy forms.
struct Piece {
  Mat7 phi = identity_matrix();
  Vec7 source{}, bridge{}, load{};
  Mat7 loss{}, out{};
};

// `first` then `second`: the second's integrals seen from the state at its
// start.
Piece compose(const Piece& first, const Piece& second, bool with_energy) {
  Piece r;
  r.phi = multiply(second.phi, first.phi);
  const Vec7 s = row_times(second.source, first.phi), b = row_times(second.bridge, first.phi),
             l = row_times(second.load, first.phi);
  for (std::size_t j = 0; j < kAugmentedSize; ++j) {
    r.source[j] = first.source[j] + s[j];
    r.bridge[j] = first.bridge[j] + b[j];
    r.load[j] = first.load[j] + l[j];
  }
  if (!with_energy) return r;
  const Mat7 phit = transpose(first.phi);
  r.loss = add(first.loss, multiply(phit, multiply(second.loss, first.phi)));
  r.out = add(first.out, multiply(phit, multiply(second.out, first.phi)));
  return r;
}

}  // namespace

void ModeModel::build_spans(bool with_energy) const {
  // Ladder entry `level` as a piece.
  auto ladder = [this](int level) {
    const auto& step = steps_[static_cast<std::size_t>(level)];
    const auto& charge = charge_[static_cast<std::size_t>(level)];
    const auto& energy = energy_[static_cast<std::size_t>(level)];
    Piece p;
    for (std::size_t j = 0; j < kAugmentedSize; ++j) {
      for (std::size_t i = 0; i < kDynamicStates; ++i) p.phi[i][j] = step[j][i];
      p.source[j] = charge[j][kRowSourceCharge];
      p.bridge[j] = charge[j][kRowBridgeCharge];
      p.load[j] = charge[j][kRowLoadCharge];
      for (std::size_t i = 0; i < kAugmentedSize; ++i) {
        p.loss[i][j] = energy[j][kRowLossForm + i];
        p.out[i][j] = energy[j][kRowOutputForm + i];
      }
    }
    return p;
  };
  // Step rows: the probe rows (state, condition values and rates) taken at
  // the end, i.e. the zero-length block times the state map. Only the rows
  // the probe block has are summed: the others (the charges, set below, and
  // the rows of conditions the mode lacks) stay 0.0, which is what a sum of
  // zero products gives.
  const std::size_t condition_rows_end = condition_value_row(condition_count_);
  auto to_span = [this, condition_rows_end](const Piece& p, std::int64_t quanta) {
    Span s;
    s.quanta = quanta;
    auto probe_row = [&](std::size_t j, std::size_t row) {
      double sum = 0.0;
      for (std::size_t i = 0; i < kAugmentedSize; ++i) sum += probe_block_[i][row] * p.phi[i][j];
      s.step[j][row] = sum;
    };
    for (std::size_t j = 0; j < kAugmentedSize; ++j) {
      for (std::size_t row = 0; row < kDynamicStates; ++row) probe_row(j, row);
      for (std::size_t row = condition_value_row(0); row < condition_rows_end; ++row) probe_row(j, row);
      s.step[j][kStepChargeRow + kRowSourceCharge] = p.source[j];
      s.step[j][kStepChargeRow + kRowBridgeCharge] = p.bridge[j];
      s.step[j][kStepChargeRow + kRowLoadCharge] = p.load[j];
      for (std::size_t i = 0; i < kAugmentedSize; ++i) {
        s.energy[j][kRowLossForm + i] = p.loss[i][j];
        s.energy[j][kRowOutputForm + i] = p.out[i][j];
      }
    }
    return s;
  };
  span_energy_ = with_energy;
  fine_bits_ = std::min(chunk_level_, std::max(kFineBits, chunk_level_ - kMaxCoarseBits));
  const std::int64_t fine = std::int64_t{1} << fine_bits_;
  const std::int64_t coarse = std::int64_t{1} << (chunk_level_ - fine_bits_);
  fine_.clear();
  coarse_.clear();
  const Piece quantum = ladder(0), unit = ladder(fine_bits_);
  Piece p;
  for (std::int64_t k = 0; k < fine; ++k) {
    fine_.push_back(to_span(p, k));
    p = compose(p, quantum, with_energy);
  }
  p = Piece{};
  for (std::int64_t k = 0; k < coarse; ++k) {
    coarse_.push_back(to_span(p, k * fine));
    p = compose(p, unit, with_energy);
  }
  clear_negative_zeros_in_spans();
}

}  // namespace tovane::sim
