// The averaged plant's capacitive-mode sample keeps e^{j angle} per angle:
// every answer must be std::polar's, to the bit, whatever the order of the
// angles, their repeats and the table slots they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "averaged_plant.h"

namespace tovane::sim {
namespace {

bool same_bits(std::complex<double> a, std::complex<double> b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(UnitPhasor, EveryAnswerIsPolarsForAnyAngleInAnyOrder) {
  // More angles than slots (every slot shared), each asked several times in
  // shuffled order, and the signed zeros.
  std::vector<double> angles = {0.0, -0.0, 0.0, -0.0};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> angle(-10.0, 10.0);
  for (int k = 0; k < 9000; ++k) {
    const double a = angle(rng);
    for (int r = 0; r < 3; ++r) angles.push_back(a);
  }
  std::shuffle(angles.begin() + 4, angles.end(), rng);
  UnitPhasor phasor;
  int wrong = 0;
  for (const double a : angles) {
    if (!same_bits(phasor.of(a), std::polar(1.0, a))) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "of " << angles.size() << " answers";
}

}  // namespace
}  // namespace tovane::sim
