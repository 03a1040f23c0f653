// Exact stepping data of one conduction mode of the LLC circuit.
//
// Within a mode the circuit is linear time-invariant, dz/dt = M z, so a step
// of length h is exactly z(h) = exp(M h) z(0). Time is quantized to
// kTimeQuantum; the model holds exp(M h_k) for h_k = 2^k quanta (a "ladder"),
// so any step is a product of ladder entries and halving a step to locate an
// event costs one matrix-vector product per halving.
//
// Alongside each ladder entry the model holds the exact integrals over that
// step of the currents that the plant counts (linear in z: one row each) and
// of the dissipated and delivered powers (quadratic: one symmetric form
// each). The doubling rules
//   exp(M 2h)          = exp(M h)^2
//   int_0^2h c e^{Ms}  = G(h) + G(h) exp(M h)
//   int_0^2h e^{M's} Q e^{Ms} = W(h) + exp(M h)' W(h) exp(M h)
// build the ladder from one quantum, where the exponential is a short Taylor
// series and the integrals a 3-point Gauss-Legendre rule (error far below
// rounding at that step length).
#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "llc_circuit.h"
#include "small_linear_algebra.h"

namespace tovane::sim {

// 12.5 ns (the PWM timer tick) / 16 = 0.78 ns: timer edges land exactly on
// the grid, finer edges within half a quantum (the remainder is carried).
inline constexpr double kTimeQuantum = 12.5e-9 / 16.0;

// One ladder step as two column-major blocks applied to the state z at the
// step's start: out[i] = sum_j column[j][i] z[j], summed in order of j, so
// the rows can be computed side by side (vectorized) without reordering any
// sum.
//   step block rows: 0..4 dynamic state at the end, 5..8 the mode's condition
//   values at the end, 9..12 their time derivatives at the end.
//   accounting block rows: 0..6 W_loss z and 7..13 W_out z, where z' W z is
//   the energy dissipated (delivered to the load) over the step; 14..16 the
//   source, bridge and load charge over the step.
inline constexpr std::size_t kStepRows = 14;  // 13 used, even for pairing
inline constexpr std::size_t kRowCondition = 5;
inline constexpr std::size_t kRowRate = 9;
inline constexpr std::size_t kAccountingRows = 18;  // 17 used
inline constexpr std::size_t kRowLossForm = 0;
inline constexpr std::size_t kRowOutputForm = 7;
inline constexpr std::size_t kRowSourceCharge = 14;
inline constexpr std::size_t kRowBridgeCharge = 15;
inline constexpr std::size_t kRowLoadCharge = 16;

template <std::size_t Rows>
using BlockColumns = std::array<std::array<double, Rows>, kAugmentedSize>;

// Written out by index packs so that the accumulators stay in registers at
// any optimization level that inlines.
template <std::size_t Rows>
inline std::array<double, Rows> apply_block(const BlockColumns<Rows>& columns, const Vec7& z) {
  std::array<double, Rows> out{};
  [&]<std::size_t... J>(std::index_sequence<J...>) {
    (
        [&] {
          const double zj = z[J];
          const auto& col = columns[J];
          [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((out[I] += col[I] * zj), ...);
          }(std::make_index_sequence<Rows>{});
        }(),
        ...);
  }(std::make_index_sequence<kAugmentedSize>{});
  return out;
}

class ModeModel {
 public:
  ModeModel(const CircuitConstants& constants, const Mode& mode);

  const Mode& mode() const { return mode_; }

  // Linear measurements: value = row . z.
  struct Rows {
    Vec7 node_voltage{}, primary_voltage{}, branch1_current{}, branch2_current{};
    Vec7 output_voltage{}, load_current{}, source_current{}, bridge_current{};
  };
  const Rows& rows() const { return rows_; }
  const Mat7& generator() const { return generator_; }

  std::size_t condition_count() const { return condition_count_; }
  Condition condition(std::size_t k) const { return conditions_[k]; }
  const Vec7& condition_row(std::size_t k) const { return condition_rows_[k]; }
  // Time derivative of the condition: row . z.
  const Vec7& condition_rate_row(std::size_t k) const { return condition_rate_rows_[k]; }

  // Largest ladder level used for one unchecked step: short enough that a
  // validity condition cannot cross zero and come back unseen between the
  // checks (see chunk_level_for()).
  int chunk_level() const { return chunk_level_; }
  // Ladder levels 0 .. max(chunk_level(), 1).
  const BlockColumns<kStepRows>& step(int level) const { return steps_[static_cast<std::size_t>(level)]; }
  const BlockColumns<kAccountingRows>& accounting(int level) const {
    return accounting_[static_cast<std::size_t>(level)];
  }

 private:
  void build_ladder();

  Mode mode_;
  Mat7 generator_{};
  Rows rows_;
  std::size_t condition_count_ = 0;
  std::array<Condition, kMaxConditions> conditions_{};
  std::array<Vec7, kMaxConditions> condition_rows_{};
  std::array<Vec7, kMaxConditions> condition_rate_rows_{};
  Mat7 loss_form_{};
  Mat7 output_form_{};
  int chunk_level_ = 0;
  // Step blocks of all levels side by side (the hot data), accounting apart.
  std::vector<BlockColumns<kStepRows>> steps_;
  std::vector<BlockColumns<kAccountingRows>> accounting_;
};

}  // namespace tovane::sim
