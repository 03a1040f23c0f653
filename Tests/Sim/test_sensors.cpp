// The sense filter keeps its decay factor per segment length: every factor
// it gives must be the one the call gives for that very length, whichever
// lengths came before and however many of them share a slot of its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "sensors.h"

namespace {

using namespace tovane::sim;

TEST(RcFilter, DecayIsTheCallsValueForEveryLengthInAnyOrder) {
  const double tau = 20e-6;
  const double clock = 1.0 / 80e6;
  RcFilter filter(tau);
  // Lengths as the loop makes them (whole clocks), far more than the table
  // holds, neighbours one clock apart, each asked for several times in a
  // shuffled order so that lengths meet in a slot both ways round.
  std::vector<double> lengths;
  for (uint64_t clocks = 1; clocks <= 6000; ++clocks) lengths.push_back(static_cast<double>(clocks) * clock);
  lengths.push_back(0.0);
  lengths.push_back(-1.0);  // no length the loop makes, but no "empty slot" either
  std::vector<double> asked;
  for (int round = 0; round < 3; ++round) asked.insert(asked.end(), lengths.begin(), lengths.end());
  std::shuffle(asked.begin(), asked.end(), std::mt19937(7));
  unsigned wrong = 0;
  for (const double dt : asked) {
    const double want = std::expm1(-dt / tau);
    if (filter.decay(dt) != want) ++wrong;
    if (filter.decay(dt) != want) ++wrong;  // at once again: from the table
  }
  EXPECT_EQ(wrong, 0u);

  // Two filters of other time constants do not share factors.
  RcFilter slow(10.0 * tau);
  EXPECT_EQ(filter.decay(680.0 * clock), std::expm1(-680.0 * clock / tau));
  EXPECT_EQ(slow.decay(680.0 * clock), std::expm1(-680.0 * clock / (10.0 * tau)));
  // The filter moves by the factor towards the held input.
  filter.set(1.0);
  filter.advance(3.0, 680.0 * clock);
  EXPECT_EQ(filter.value(), 1.0 - (3.0 - 1.0) * std::expm1(-680.0 * clock / tau));
}

// The factors kept per segment length are each filter's own for that
// length, in whatever order lengths come and however many share a slot;
// the bus filter has its own when its time constant differs.
TEST(SegmentDecays, FactorsAreTheFiltersOwnForEveryLength) {
  const double clock = 1.0 / 80e6;
  for (const double bus_tau : {20e-6, 50e-6}) {
    SCOPED_TRACE(bus_tau);
    const RcFilter current(20e-6), bus(bus_tau), output(200e-6);
    SegmentDecays decays(current, bus, output, clock);
    std::vector<uint64_t> asked;
    for (int round = 0; round < 3; ++round) {
      for (uint64_t clocks = 0; clocks <= 5000; ++clocks) asked.push_back(clocks);
      asked.push_back(uint64_t{1} << 40);
    }
    std::shuffle(asked.begin(), asked.end(), std::mt19937(11));
    unsigned wrong = 0;
    for (const uint64_t clocks : asked) {
      const double dt = static_cast<double>(clocks) * clock;
      const SegmentDecays::Factors& f = decays.of(clocks);
      if (f.current != current.decay(dt) || f.bus != bus.decay(dt) || f.output != output.decay(dt)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// A past instant is found in the newest segment that starts at or before
// it, before and after the entries wrap around; an instant older than every
// segment kept gives none, and the oldest one kept.
TEST(SenseHistory, FindsTheSegmentHoldingAnInstantAcrossTheWrap) {
  for (const uint64_t pushed : {uint64_t{1}, uint64_t{5}, uint64_t{SenseHistory::kSegments},
                                uint64_t{SenseHistory::kSegments + 1}, uint64_t{3 * SenseHistory::kSegments + 7}}) {
    SCOPED_TRACE(pushed);
    SenseHistory history;
    EXPECT_EQ(history.find(0).oldest, nullptr);
    // Segment k runs from 10 k to 10 k + 10, and its inputs tell k.
    for (uint64_t k = 1; k <= pushed; ++k) {
      SenseHistory::Segment& s = history.push();
      s.start = 10 * k;
      s.end = 10 * k + 10;
      s.current_in = static_cast<double>(k);
    }
    EXPECT_EQ(history.newest().start, 10 * pushed);
    const uint64_t first_kept = pushed > SenseHistory::kSegments ? pushed - SenseHistory::kSegments + 1 : 1;
    for (uint64_t k = first_kept; k <= pushed; ++k) {
      for (const uint64_t t : {10 * k, 10 * k + 9}) {
        const SenseHistory::Found found = history.find(t);
        ASSERT_NE(found.holding, nullptr) << t;
        EXPECT_EQ(found.holding->current_in, static_cast<double>(k)) << t;
      }
    }
    const SenseHistory::Found before = history.find(10 * first_kept - 1);
    EXPECT_EQ(before.holding, nullptr);
    ASSERT_NE(before.oldest, nullptr);
    EXPECT_EQ(before.oldest->start, 10 * first_kept);
  }
}

// Counts round as lround does, halves away from zero, also one step of a
// double either side of a half, and are limited to the converter's range.
TEST(NearestCount, RoundsAsLroundAndLimitsToTheRange) {
  unsigned wrong = 0;
  for (int halves = 0; halves <= 2 * 4095; ++halves) {
    const double half = 0.5 * halves;
    for (const double v : {half, std::nextafter(half, 0.0), std::nextafter(half, 5000.0)}) {
      if (v > 0.0 && nearest_count(v, 4095.0) != static_cast<uint32_t>(std::lround(v))) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(nearest_count(0.49999999999999994, 4095.0), 0u);  // where adding 0.5 would round up
  EXPECT_EQ(nearest_count(4095.7, 4095.0), 4095u);
  EXPECT_EQ(nearest_count(1e12, 1023.0), 1023u);
  EXPECT_EQ(nearest_count(-3.0, 4095.0), 0u);
  EXPECT_EQ(nearest_count(std::nan(""), 4095.0), 0u);
}

}  // namespace
