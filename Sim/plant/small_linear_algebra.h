// Fixed-size dense vectors and matrices for the plant's exact stepping.
//
// The switching-resolved plant works on one augmented state of seven entries
// (five energy-storing states, the source voltage and a constant 1), so every
// matrix here is 7 x 7. Plain arrays keep the hot loop free of allocation and
// let the compiler unroll it.
#pragma once

#include <array>
#include <cstddef>

namespace tovane::sim {

inline constexpr std::size_t kAugmentedSize = 7;

using Vec7 = std::array<double, kAugmentedSize>;
using Mat7 = std::array<Vec7, kAugmentedSize>;

inline double dot(const Vec7& a, const Vec7& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < kAugmentedSize; ++i) s += a[i] * b[i];
  return s;
}

inline Mat7 zero_matrix() {
  Mat7 m{};
  return m;
}

inline Mat7 identity_matrix() {
  Mat7 m{};
  for (std::size_t i = 0; i < kAugmentedSize; ++i) m[i][i] = 1.0;
  return m;
}

inline Mat7 multiply(const Mat7& a, const Mat7& b) {
  Mat7 c{};
  for (std::size_t i = 0; i < kAugmentedSize; ++i)
    for (std::size_t k = 0; k < kAugmentedSize; ++k) {
      const double aik = a[i][k];
      if (aik == 0.0) continue;
      for (std::size_t j = 0; j < kAugmentedSize; ++j) c[i][j] += aik * b[k][j];
    }
  return c;
}

inline Mat7 transpose(const Mat7& a) {
  Mat7 t{};
  for (std::size_t i = 0; i < kAugmentedSize; ++i)
    for (std::size_t j = 0; j < kAugmentedSize; ++j) t[j][i] = a[i][j];
  return t;
}

inline Mat7 add(const Mat7& a, const Mat7& b) {
  Mat7 c{};
  for (std::size_t i = 0; i < kAugmentedSize; ++i)
    for (std::size_t j = 0; j < kAugmentedSize; ++j) c[i][j] = a[i][j] + b[i][j];
  return c;
}

inline Mat7 scale(const Mat7& a, double s) {
  Mat7 c{};
  for (std::size_t i = 0; i < kAugmentedSize; ++i)
    for (std::size_t j = 0; j < kAugmentedSize; ++j) c[i][j] = a[i][j] * s;
  return c;
}

// Row vector times matrix: (r^T A)^T.
inline Vec7 row_times(const Vec7& r, const Mat7& a) {
  Vec7 out{};
  for (std::size_t k = 0; k < kAugmentedSize; ++k) {
    const double rk = r[k];
    if (rk == 0.0) continue;
    for (std::size_t j = 0; j < kAugmentedSize; ++j) out[j] += rk * a[k][j];
  }
  return out;
}

// Quadratic form z^T Q z.
inline double quadratic(const Mat7& q, const Vec7& z) {
  double s = 0.0;
  for (std::size_t i = 0; i < kAugmentedSize; ++i) s += z[i] * dot(q[i], z);
  return s;
}

}  // namespace tovane::sim
