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
// build the ladder from one quantum (or a power-of-two fraction of it for
// very stiff modes), where the exponential is a short Taylor
// series and the integrals a 3-point Gauss-Legendre rule (error far below
// rounding at that step length).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
//   step block rows: 0..4 dynamic state at the end, 5..7 the source, bridge
//   and load charge over the step (as in the charge block: a step that is
//   taken needs them, and computing them with the rest saves a pass over
//   z), row 8 unused (zero), then for each of the mode's conditions its
//   value (row 8 + 2k) and time derivative (9 + 2k) at the end; only the
//   first 8 + 2 * condition_count() rows are computed.
//   energy block rows: 0..6 W_loss z and 7..13 W_out z, where z' W z is the
//   energy dissipated (delivered to the load) over the step.
//   charge block rows: 0..2 the source, bridge and load charge over the step.
inline constexpr std::size_t kStepRows = 16;
inline constexpr std::size_t kStepChargeRow = 5;
constexpr std::size_t condition_value_row(std::size_t k) { return 8 + 2 * k; }
constexpr std::size_t condition_rate_row_index(std::size_t k) { return 9 + 2 * k; }
inline constexpr std::size_t kEnergyRows = 14;
inline constexpr std::size_t kRowLossForm = 0;
inline constexpr std::size_t kRowOutputForm = 7;
inline constexpr std::size_t kChargeRows = 4;  // 3 used
inline constexpr std::size_t kRowSourceCharge = 0;
inline constexpr std::size_t kRowBridgeCharge = 1;
inline constexpr std::size_t kRowLoadCharge = 2;

template <std::size_t Rows>
using BlockColumns = std::array<std::array<double, Rows>, kAugmentedSize>;

// The hot loops are built a second time for x86 processors with AVX (chosen
// at run time, LlcPlant::wide_steps_available()); other processors have the
// 2-wide build only.
#if defined(__x86_64__) || defined(__i386__)
#define TOVANE_PLANT_WIDE 1
#define TOVANE_PLANT_WIDE_TARGET gnu::target("avx")
#else
#define TOVANE_PLANT_WIDE 0
#define TOVANE_PLANT_WIDE_TARGET
#endif

// Pairs of rows are computed in one 2-wide vector (GCC/Clang vector
// extension, SSE2), or four rows in one 4-wide vector (Width 4, AVX); the
// loops are unrolled so the accumulators live in registers. Each row's sum
// is still taken in order of j with separate multiply and add, so both
// widths give the same bits.
using Double2 = double __attribute__((vector_size(16)));
using Double4 = double __attribute__((vector_size(32)));
// The same at any double's address, for loads from and stores to arrays.
using Double2Unaligned = double __attribute__((vector_size(16), aligned(8), may_alias));
using Double4Unaligned = double __attribute__((vector_size(32), aligned(8), may_alias));

// out[i] for the first Used rows (Used even, at most Rows), written straight
// into `out`. Each sum starts from its first product: it then has the bits
// of the sum from 0.0 as long as its last product is not -0.0 (the two can
// differ only in the sign of a zero, and only while every product so far was
// -0.0). The last entry of the state is the constant 1, so every block keeps
// its last column free of -0.0 (ModeModel::clear_negative_zeros), and that
// column is added as it stands: x * 1 is x to the bit, so the multiply would
// change nothing (z[kOne] is taken to be 1 and not read). The rows
// beyond are not touched with Width 2; Width 4 writes them up to the next
// multiple of 4 (within Rows), since a 4-wide operation costs what a 2-wide
// one does. Width 4 is for code built for AVX only
// (TOVANE_PLANT_WIDE_TARGET): elsewhere the compiler would split each 4-wide
// operation in two.
template <std::size_t Used, std::size_t Rows, std::size_t Width = 2>
[[gnu::always_inline]] inline void apply_block_rows_into(const BlockColumns<Rows>& columns, const Vec7& z,
                                                         double* out) {
  static_assert(Used % 2 == 0 && Used <= Rows);
  static_assert(Width == 2 || Width == 4);
  static_assert(kOne == kAugmentedSize - 1 && kOne > 0);
  constexpr std::size_t kQuads = Width != 4 ? 0 : (Used + 3) / 4 * 4 <= Rows ? (Used + 3) / 4 : Used / 4;
  constexpr std::size_t kPairs = 4 * kQuads >= Used ? 0 : (Used - 4 * kQuads) / 2;
  std::array<Double4, kQuads> quads;
  std::array<Double2, kPairs> pairs;
#pragma GCC unroll 8
  for (std::size_t j = 0; j < kOne; ++j) {
    if constexpr (kQuads > 0) {
      const Double4 zj = {z[j], z[j], z[j], z[j]};
#pragma GCC unroll 16
      for (std::size_t q = 0; q < kQuads; ++q) {
        const Double4 term = *reinterpret_cast<const Double4Unaligned*>(&columns[j][4 * q]) * zj;
        quads[q] = j == 0 ? term : quads[q] + term;
      }
    }
    if constexpr (kPairs > 0) {
      const Double2 zj = {z[j], z[j]};
#pragma GCC unroll 16
      for (std::size_t p = 0; p < kPairs; ++p) {
        const Double2 term = *reinterpret_cast<const Double2Unaligned*>(&columns[j][4 * kQuads + 2 * p]) * zj;
        pairs[p] = j == 0 ? term : pairs[p] + term;
      }
    }
  }
#pragma GCC unroll 16
  for (std::size_t q = 0; q < kQuads; ++q)
    quads[q] += *reinterpret_cast<const Double4Unaligned*>(&columns[kOne][4 * q]);
#pragma GCC unroll 16
  for (std::size_t p = 0; p < kPairs; ++p)
    pairs[p] += *reinterpret_cast<const Double2Unaligned*>(&columns[kOne][4 * kQuads + 2 * p]);
#pragma GCC unroll 16
  for (std::size_t q = 0; q < kQuads; ++q) *reinterpret_cast<Double4Unaligned*>(out + 4 * q) = quads[q];
#pragma GCC unroll 16
  for (std::size_t p = 0; p < kPairs; ++p)
    *reinterpret_cast<Double2Unaligned*>(out + 4 * kQuads + 2 * p) = pairs[p];
}

// The same with the rest of the result left zero.
template <std::size_t Used, std::size_t Rows, std::size_t Width = 2>
inline std::array<double, Rows> apply_block_rows(const BlockColumns<Rows>& columns, const Vec7& z) {
  std::array<double, Rows> out{};
  apply_block_rows_into<Used, Rows, Width>(columns, z, out.data());
  return out;
}

template <std::size_t Rows, std::size_t Width = 2>
inline std::array<double, Rows> apply_block(const BlockColumns<Rows>& columns, const Vec7& z) {
  return apply_block_rows<Rows, Rows, Width>(columns, z);
}

// Rows of a step block that a mode with C conditions uses.
template <std::size_t C>
inline constexpr std::size_t kStepRowsUsed = condition_value_row(C);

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
  // Step block of zero length: the state and the probe at the state itself.
  const BlockColumns<kStepRows>& probe_block() const { return probe_block_; }
  // What entering the mode at a state needs, in one pass over the state:
  // the value of condition k in row 2k and its rate in 2k + 1 (the probe's
  // condition rows, in the probe's order), and in row look_ahead_row(k) its
  // value two quanta later, for the mode choice's look-ahead.
  using EntryRows = std::array<double, 3 * kMaxConditions>;
  // `wide`: four rows per operation (AVX), only where the processor has it
  // (LlcPlant::wide_steps_available()); the same bits either way.
  EntryRows entry_at(const Vec7& z, bool wide = false) const {
    EntryRows out;  // only the mode's rows are written
    entry_into(z, out, wide);
    return out;
  }
  // The same written into `out` (no copy of the whole array on the way).
  void entry_into(const Vec7& z, EntryRows& out, bool wide = false) const {
    if (wide) {
      entry_rows_wide(z, out.data());
    } else {
      entry_rows<2>(z, out.data());
    }
  }
  std::size_t look_ahead_row(std::size_t k) const { return 2 * condition_count_ + k; }
  // Row look_ahead_row(k) of entry_at() alone, to the bit the same value.
  double look_ahead_at(const Vec7& z, std::size_t k) const {
    const std::size_t row = look_ahead_row(k);
    double sum = 0.0;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < kAugmentedSize; ++j) sum += entry_block_[j][row] * z[j];
    return sum;
  }
  // The condition rows alone (rows 0 .. 2 condition_count() - 1 of entry_at),
  // written to out.
  void conditions_into(const Vec7& z, double* out) const {
    switch (condition_count_) {
      case 0: break;
      case 1: apply_block_rows_into<2>(entry_block_, z, out); break;
      case 2: apply_block_rows_into<4>(entry_block_, z, out); break;
      case 3: apply_block_rows_into<6>(entry_block_, z, out); break;
      default: apply_block_rows_into<8>(entry_block_, z, out); break;
    }
  }
  // Ladder levels 0 .. max(chunk_level(), 1).
  const BlockColumns<kStepRows>& step(int level) const { return steps_[static_cast<std::size_t>(level)]; }

  // Steps of any length below 2^chunk_level() quanta in at most two pieces
  // instead of one per set bit: a fine table of every length below
  // 2^fine_bits() and a coarse one of every multiple of that length, both
  // composed once with the ladder. The fine length is one timer tick where
  // the coarse table stays small, so a segment from timer edge to timer edge
  // is a single piece.
  struct Span {
    std::int64_t quanta = 0;
    BlockColumns<kStepRows> step{};  // with the charges
    BlockColumns<kEnergyRows> energy{};
  };
  int fine_bits() const { return fine_bits_; }
  // Composes the tables' energy forms if they are not there yet (the
  // references span() gave before are then stale).
  void add_span_energy() const;
  // The longest tabled step of at most `quanta` (> 0, below 2^chunk_level()).
  const Span& span(std::int64_t quanta) const {
    const std::int64_t coarse = quanta >> fine_bits_;
    return coarse > 0 ? coarse_[static_cast<std::size_t>(coarse)] : fine_[static_cast<std::size_t>(quanta)];
  }
  const BlockColumns<kEnergyRows>& energy(int level) const { return energy_[static_cast<std::size_t>(level)]; }
  const BlockColumns<kChargeRows>& charge(int level) const { return charge_[static_cast<std::size_t>(level)]; }

 private:
  template <std::size_t W>
  [[gnu::always_inline]] void entry_rows(const Vec7& z, double* out) const {
    switch (condition_count_) {
      case 0: break;
      case 1: apply_block_rows_into<4, 3 * kMaxConditions, W>(entry_block_, z, out); break;
      case 2: apply_block_rows_into<6, 3 * kMaxConditions, W>(entry_block_, z, out); break;
      case 3: apply_block_rows_into<10, 3 * kMaxConditions, W>(entry_block_, z, out); break;
      default: apply_block_rows_into<12, 3 * kMaxConditions, W>(entry_block_, z, out); break;
    }
  }
  [[TOVANE_PLANT_WIDE_TARGET]] void entry_rows_wide(const Vec7& z, double* out) const;
  // Turn -0.0 into 0.0 in the column of the constant state entry of the
  // ladder's blocks (the spans': of the tables) (see apply_block_rows_into).
  // Every sum that builds the tables starts from 0.0 and so gives the same
  // bits either way.
  void clear_negative_zeros();
  void clear_negative_zeros_in_spans() const;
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
  // Step blocks of all levels side by side (the hot data), the rest apart.
  std::vector<BlockColumns<kStepRows>> steps_;
  std::vector<BlockColumns<kChargeRows>> charge_;
  std::vector<BlockColumns<kEnergyRows>> energy_;
  BlockColumns<kStepRows> probe_block_{};
  BlockColumns<3 * kMaxConditions> entry_block_{};
  void build_spans(bool with_energy) const;
  // 16 fine lengths (one timer tick: 12.5 ns / kTimeQuantum), then at most
  // 256 coarse ones (slow modes get a longer fine table instead).
  static constexpr int kFineBits = 4;
  static constexpr int kMaxCoarseBits = 8;
  // The tables are built with the mode; their energy forms (four times the
  // work of the rest) only once a plant that counts energy asks for them.
  mutable int fine_bits_ = 0;
  mutable bool span_energy_ = false;
  mutable std::vector<Span> fine_, coarse_;
};

}  // namespace tovane::sim
