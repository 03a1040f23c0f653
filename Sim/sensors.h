// The board's analog front end: plant quantities into the ADC counts that the
// firmware reads, and back for reports.
//
// Board assumptions (scaling; the filters are SenseChains; chosen so that the firmware's units read as physical
// units, see Sim/README.md):
//   input voltage (channel 4): the bus voltage at the bridge; one firmware
//     unit = 0.1 V, so counts = V / 0.1 x 4096 / 8283 (828.3 V full scale);
//   input current (channel 0): the current out of the source; one firmware
//     unit = 1 mA, so counts = I / 1 mA x 4096 / 26230 (26.23 A full scale);
//     a current flowing back into the source reads 0;
//   frequency command (channel 5): the external controller's output on the
//     firmware's calibration line, 372 counts for 250 kHz and 2357 for 40 kHz
//     (f / 10 Hz = 28935.515625 - 10.579345 x counts);
//   capacitive-mode sample (channel 3): a current transformer on the tank
//     with a rectifier that passes only the capacitive sign (current already
//     flowing into the tank just after the high-side turn-on); 10-bit, as it
//     reads after the ADC's result filter at steady state: 1023 counts for
//     kCapModeFullScaleA, so the firmware's level of 62 counts is 1.21 A.
// Every value is rounded to the nearest count and limited to the converter's
// range.
#ifndef TOVANE_SIM_SENSORS_H
#define TOVANE_SIM_SENSORS_H

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace tovane::sim {

// A first-order RC filter driven by a piecewise-constant input: over an
// interval whose input is held at its mean, the output moves exactly by the
// factor 1 - exp(-dt / tau) towards it (the time constants and what each
// chain senses: SenseChains in Sim/plant/plant_params.h).
class RcFilter {
 public:
  explicit RcFilter(double tau_s) : tau_(tau_s) {}
  // The output `dt_s` after the present with `mean_input` held, without moving.
  double after(double mean_input, double dt_s) const { return after_from(value_, mean_input, dt_s); }
  // The same from another output `from` (a past one of this filter).
  double after_from(double from, double mean_input, double dt_s) const {
    return from - (mean_input - from) * decay(dt_s);
  }
  void advance(double mean_input, double dt_s) { value_ = after(mean_input, dt_s); }
  // The same with this filter's decay(dt_s) given (filters of one time
  // constant share it).
  void advance_by_decay(double mean_input, double decay) { value_ = value_ - (mean_input - value_) * decay; }
  double value() const { return value_; }
  void set(double v) { value_ = v; }
  double tau() const { return tau_; }

  // expm1(-dt / tau), kept per length (the same value the call would give,
  // without its cost): a reading at a sample instant and the factors of a
  // segment length new to SegmentDecays below come here. The lengths repeat
  // period after period, in a few sets as the control moves the period back
  // and forth; the table holds those sets side by side, and one-off lengths
  // evict little.
  double decay(double dt_s) const {
    uint64_t bits;
    std::memcpy(&bits, &dt_s, sizeof bits);
    Decay& d = decays_[(bits * 0x9E3779B97F4A7C15u) >> (64 - kDecayBits)];
    if (d.dt_s != dt_s) {
      d.dt_s = dt_s;
      d.factor = std::expm1(-dt_s / tau_);
    }
    return d.factor;
  }

 private:
  struct Decay {
    double dt_s = std::numeric_limits<double>::quiet_NaN();  // no length yet: equal to none
    double factor = 0.0;
  };
  static constexpr unsigned kDecayBits = 11;

  double tau_;
  double value_ = 0.0;
  mutable std::vector<Decay> decays_ = std::vector<Decay>(std::size_t{1} << kDecayBits);
};

// The decay factors of the three sense filters for a plant segment, kept per
// segment length in core clocks: one lookup a segment for all three, and
// factors that are the filters' own decay() values for that length.
class SegmentDecays {
 public:
  struct Factors {
    uint64_t clocks = ~uint64_t{0};  // no length yet
    double current = 0.0, bus = 0.0, output = 0.0;
  };
  SegmentDecays(const RcFilter& current, const RcFilter& bus, const RcFilter& output, double seconds_per_clock)
      : current_(current), bus_(bus), output_(output), seconds_per_clock_(seconds_per_clock) {}
  SegmentDecays(const SegmentDecays&) = delete;
  SegmentDecays& operator=(const SegmentDecays&) = delete;

  const Factors& of(uint64_t clocks) {
    Factors& f = table_[(clocks * 0x9E3779B97F4A7C15u) >> (64 - kBits)];
    if (f.clocks != clocks) {
      const double dt = static_cast<double>(clocks) * seconds_per_clock_;
      f.clocks = clocks;
      f.current = current_.decay(dt);
      f.bus = bus_.tau() == current_.tau() ? f.current : bus_.decay(dt);
      f.output = output_.decay(dt);
    }
    return f;
  }

 private:
  static constexpr unsigned kBits = 11;
  const RcFilter &current_, &bus_, &output_;
  double seconds_per_clock_;
  std::vector<Factors> table_ = std::vector<Factors>(std::size_t{1} << kBits);
};

// The recent plant segments as the input filters saw them: from `start` to
// `end` (core clocks), their outputs at the start and the mean inputs held
// over it. A background channel sampled a few segments before the plant's
// present starts from the segment holding its instant.
class SenseHistory {
 public:
  struct Segment {
    uint64_t start = 0, end = 0;  // end 0: not taken yet
    double current_from = 0.0, current_in = 0.0;
    double bus_from = 0.0, bus_in = 0.0;
  };
  static constexpr std::size_t kSegments = 64;

  SenseHistory() = default;
  SenseHistory(const SenseHistory&) = delete;
  SenseHistory& operator=(const SenseHistory&) = delete;

  // The entry for the next segment, which becomes the newest (the oldest
  // kept is overwritten once all are taken).
  Segment& push() {
    Segment& s = *next_;
    next_ = next_ == &segments_.back() ? segments_.data() : next_ + 1;
    return s;
  }
  // The newest segment (before any push, an entry with end 0 that may be
  // given inputs to start from).
  Segment& newest() { return next_ == segments_.data() ? segments_.back() : next_[-1]; }

  // The newest segment that starts at or before t (`holding`), or none when
  // t lies before every segment kept; `oldest` is the oldest one kept (none
  // before the first push).
  struct Found {
    const Segment* holding = nullptr;
    const Segment* oldest = nullptr;
  };
  Found find(uint64_t t) const {
    Found found;
    const Segment* newer = next_;
    for (std::size_t k = 0; k < kSegments; ++k) {
      const Segment& s = newer == segments_.data() ? segments_.back() : newer[-1];
      newer = &s;
      if (s.end == 0) break;  // not reaching further back
      found.oldest = &s;
      if (s.start <= t) {
        found.holding = &s;
        break;
      }
    }
    return found;
  }

 private:
  std::array<Segment, kSegments> segments_{};
  Segment* next_ = segments_.data();  // the entry the next segment takes
};

inline constexpr double kCapModeFullScaleA = 20.0;

// `value` limited to 0 .. max (below 2^32; NaN reads 0) and rounded to the
// nearest count, halves up: lround's result without its call, several times
// a PWM period. The fraction above the truncated count is exact (the two lie
// within a factor of two of each other, or the count is 0).
inline uint32_t nearest_count(double value, double max) {
  if (!(value > 0.0)) return 0;
  const double v = value < max ? value : max;
  const uint32_t whole = static_cast<uint32_t>(v);
  return whole + (v - static_cast<double>(whole) >= 0.5 ? 1u : 0u);
}

uint32_t input_voltage_counts(double volts);
uint32_t input_current_counts(double amps);
uint32_t frequency_command_counts(double hz);
uint32_t capmode_counts(double tank_current_a);

// The frequency in Hz that `counts` on channel 5 stand for.
double frequency_of_command_counts(double counts);

}  // namespace tovane::sim

#endif
