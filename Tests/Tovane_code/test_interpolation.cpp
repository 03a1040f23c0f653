// Table interpolation: the same single-precision bits as the formula the
// turn-off advance and the dead time are tuned to, every product and sum
// rounded in its order, for every value on and beyond both axes of both
// tables, over tables with the steepest edges 8-bit values allow.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "Tovane_config.h"
#include "Tovane_interpolation.h"

namespace {

// The formula as tuned: node truncated, neighbours read through a zero step
// when the offset is zero, both terms always added.
struct Reference {
  int32_t index, offset, steps, span;
  Reference(int32_t value, int32_t min, int32_t max, int32_t nodes) : steps(nodes - 1), span(max - min) {
    if (value > max) {
      index = steps;
      offset = 0;
    } else if (value < min) {
      index = 0;
      offset = 0;
    } else {
      index = ((value - min) * steps) / span;
      offset = value - (span * index) / steps - min;
    }
  }
};

template <int32_t ROWS, int32_t COLS>
float reference(const volatile uint8_t (&table)[ROWS][COLS], Reference row, Reference col) {
  const int32_t y00 = table[row.index][col.index];
  const int32_t y10 = table[row.index + (row.offset != 0 ? 1 : 0)][col.index];
  const int32_t y01 = table[row.index][col.index + (col.offset != 0 ? 1 : 0)];
  float so_ftmp = (float)y00;
  so_ftmp = so_ftmp + (float)(y10 - y00) * (float)row.offset * (float)row.steps / (float)row.span;
  so_ftmp = so_ftmp + (float)(y01 - y00) * (float)col.offset * (float)col.steps / (float)col.span;
  return so_ftmp;
}

// Fills the table: 0 = all 0, 1 = all 255 ... (even and odd pattern), then random.
template <int32_t ROWS, int32_t COLS>
void fill(volatile uint8_t (&table)[ROWS][COLS], int pattern, std::mt19937& random) {
  for (int32_t r = 0; r < ROWS; ++r) {
    for (int32_t c = 0; c < COLS; ++c) {
      uint8_t v;
      if (pattern == 0) v = (r + c) % 2 == 0 ? 0 : 255;  // every edge as steep as it gets, both signs
      else if (pattern == 1) v = (r + c) % 2 == 0 ? 255 : 0;
      else v = static_cast<uint8_t>(random() & 0xFFu);
      table[r][c] = v;
    }
  }
}

// Every value from below to above each axis, for several tables; the first
// difference is reported with its inputs.
template <int32_t RMIN, int32_t RMAX, int32_t ROWS, int32_t CMIN, int32_t CMAX, int32_t COLS>
void expect_same_bits_everywhere() {
  static volatile uint8_t table[ROWS][COLS];
  std::mt19937 random(ROWS * 1000 + COLS);
  for (int pattern = 0; pattern < 5; ++pattern) {
    fill(table, pattern, random);
    long compared = 0;
    for (int32_t r = RMIN - 3; r <= RMAX + 3; ++r) {
      for (int32_t c = CMIN - 3; c <= CMAX + 3; ++c) {
        const float got =
            interpolate(table, TableAxis<RMIN, RMAX, ROWS>(r), TableAxis<CMIN, CMAX, COLS>(c));
        const float want = reference(table, Reference(r, RMIN, RMAX, ROWS), Reference(c, CMIN, CMAX, COLS));
        ++compared;
        if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(want)) {
          FAIL() << "table pattern " << pattern << ", row value " << r << ", column value " << c << ": " << got
                 << " instead of " << want;
        }
      }
    }
    EXPECT_EQ(compared, long{RMAX - RMIN + 7} * (CMAX - CMIN + 7));
  }
}

TEST(Interpolation, TurnOffTableGivesTheFormulasBitsForEveryCurrentAndPeriod) {
  expect_same_bits_everywhere<SR_TAB_I_MIN, SR_TAB_I_MAX, SR_TAB_I_NUM, SR_TAB_T_MIN, SR_TAB_T_MAX, SR_TAB_T_NUM>();
}

TEST(Interpolation, DeadTimeTableGivesTheFormulasBitsForEveryCurrentAndVoltage) {
  expect_same_bits_everywhere<DT_TAB_I_MIN, DT_TAB_I_MAX, DT_TAB_I_NUM, DT_TAB_U_MIN, DT_TAB_U_MAX, DT_TAB_U_NUM>();
}

}  // namespace
