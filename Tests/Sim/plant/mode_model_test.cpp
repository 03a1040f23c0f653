// The step blocks of every conduction mode, applied as the plant applies
// them, against the plain sum of each row from 0.0: bit for bit the same,
// also for states whose entries are zeros of either sign (where a sum that
// starts from its first product could end in -0.0 instead of 0.0).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "llc_plant.h"
#include "mode_model.h"

namespace tovane::sim {
namespace {

template <std::size_t Rows>
void expect_plain_sums(const BlockColumns<Rows>& block, const Vec7& z, const std::string& what) {
  const auto applied = apply_block<Rows>(block, z);
  for (std::size_t row = 0; row < Rows; ++row) {
    double sum = 0.0;
    for (std::size_t j = 0; j < kAugmentedSize; ++j) sum += block[j][row] * z[j];
    ASSERT_EQ(std::bit_cast<std::uint64_t>(sum), std::bit_cast<std::uint64_t>(applied[row]))
        << what << ", row " << row << ": " << sum << " vs " << applied[row];
  }
}

TEST(ModeModelBlocks, RowsHaveTheBitsOfPlainSums) {
  CircuitConstants constants;
  constants.load_conductance = 1.0 / constants.params.load_resistance_ohm;
  const std::vector<Vec7> states = {
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0},
      {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, 1.0},
      {0.0, -0.0, 0.0, -0.0, 0.0, 400.0, 1.0},
      {-12.5, 180.0, 3.25, 47.9, 399.0, 400.0, 1.0},
  };
  for (std::size_t b = 0; b < 5; ++b)
    for (std::size_t i1 = 0; i1 < 3; ++i1)
      for (std::size_t i2 = 0; i2 < 3; ++i2) {
        const Mode mode{static_cast<BridgeMode>(b), static_cast<BranchMode>(i1), static_cast<BranchMode>(i2)};
        const ModeModel model(constants, mode);
        model.add_span_energy();
        const std::string name = "mode " + std::to_string(mode.index());
        for (std::size_t s = 0; s < states.size(); ++s) {
          const Vec7& z = states[s];
          const std::string at = name + ", state " + std::to_string(s);
          for (int level = 0; level <= std::max(model.chunk_level(), 1); ++level) {
            expect_plain_sums(model.step(level), z, at + ", step level " + std::to_string(level));
            expect_plain_sums(model.charge(level), z, at + ", charge level " + std::to_string(level));
            expect_plain_sums(model.energy(level), z, at + ", energy level " + std::to_string(level));
          }
          for (std::int64_t q = 1; q < (std::int64_t{1} << model.chunk_level()); q += 1 + q / 3) {
            expect_plain_sums(model.span(q).step, z, at + ", span " + std::to_string(q));
            expect_plain_sums(model.span(q).energy, z, at + ", span energy " + std::to_string(q));
          }
          // The mode choice's rows, on both widths where there are both.
          for (const bool wide : {false, LlcPlant::wide_steps_available()}) {
            const ModeModel::EntryRows rows = model.entry_at(z, wide);
            for (std::size_t k = 0; k < model.condition_count(); ++k) {
              const double ahead = model.look_ahead_at(z, k);
              ASSERT_EQ(std::bit_cast<std::uint64_t>(ahead),
                        std::bit_cast<std::uint64_t>(rows[model.look_ahead_row(k)]))
                  << at << ", look-ahead " << k << (wide ? " (AVX)" : "");
            }
          }
        }
      }
}

}  // namespace
}  // namespace tovane::sim
