// Planar interpolation in the characteristic tables (turn-off advance, bridge
// dead time): from the lower corner of the cell along its two edges, the
// opposite corner unused, in single precision. The results are tuned to
//   y00 + (y10 - y00) * row offset * row steps / row span
//       + (y01 - y00) * col offset * col steps / col span
// rounded operation by operation in this order, to the last digit; what is
// written below gives those very bits with less work:
// - a zero offset adds exactly nothing: its term is left out, and so is the
//   read of its neighbour (the last row and column, always offset 0, read
//   nothing beyond). The sum starts from y00 >= 0, so leaving out a +0.0 or a
//   -0.0 never turns a +0.0 into -0.0;
// - the products (y1 - y0) * offset * steps are integers below 2^24 (checked
//   per axis), which single precision holds exactly: multiplied as integers
//   and converted once, they are the same numbers. Only the division rounds.
#ifndef TOVANE_INTERPOLATION_H
#define TOVANE_INTERPOLATION_H

#include <stdint.h>

// Where a value lies on an axis of NODES equidistant nodes from MIN to MAX:
// the cell (index of its lower node) and the offset from that node; outside
// the axis the edge node with offset 0. The node is taken truncated, as on the
// period axis whose cells are 107.5 wide; on the other axes that is exact.
template <int32_t MIN, int32_t MAX, int32_t NODES>
struct TableAxis {
  static constexpr int32_t steps = NODES - 1;
  static constexpr int32_t span = MAX - MIN;
  // The widest offset times the steepest edge of 8-bit values.
  static_assert(255 * (span / steps + 1) * steps < (1 << 24), "edge products exact in single precision");

  int32_t index;
  int32_t offset;

  // Outside the axis the value is taken at its edge node, which gives that
  // node with offset 0: held to the axis first, every value takes the same
  // few instructions without branches.
  explicit TableAxis(int32_t value) {
    const int32_t at = value > MAX ? MAX : (value < MIN ? MIN : value);
    // Non-negative from here: unsigned, the divisions need no sign fix-up.
    const uint32_t above = (uint32_t)(at - MIN);
    if constexpr (span % steps == 0) {
      // Whole cells: a * steps / span is a / cell and span * index / steps is
      // cell * index, without rounding in between.
      constexpr uint32_t cell = span / steps;
      const uint32_t cells = above / cell;
      index = (int32_t)cells;
      offset = (int32_t)(above - cell * cells);
    } else {
      const uint32_t cells = above * steps / span;
      index = (int32_t)cells;
      offset = (int32_t)(above - span * cells / steps);
    }
  }

  // (y1 - y0) * offset * steps / span for a non-zero offset.
  float edge_share(int32_t y0, int32_t y1) const { return (float)((y1 - y0) * offset * steps) / (float)span; }
};

template <class Row, class Col, int32_t ROWS, int32_t COLS>
inline float interpolate(const volatile uint8_t (&table)[ROWS][COLS], Row row, Col col) {
  static_assert(Row::steps == ROWS - 1 && Col::steps == COLS - 1, "axes of this table");
  const volatile uint8_t *corner = &table[row.index][col.index];
  const int32_t y00 = corner[0];
  float so_ftmp = (float)y00;
  if (row.offset != 0) so_ftmp = so_ftmp + row.edge_share(y00, corner[COLS]);
  if (col.offset != 0) so_ftmp = so_ftmp + col.edge_share(y00, corner[1]);
  return so_ftmp;
}

#endif
