/*
 * Turns each sensed voltage into a frequency command: the overvoltage latch comes first and can
 * end the step early, then the limited PI, and a held frequency overrides either result.
 */
#include "external_controller.h"

#include <algorithm>
#include <cmath>

namespace tovane::sim {

ExternalController::ExternalController(const ControllerParams& params)
    : params_(params), integral_hz_(params.max_hz), command_hz_(params.max_hz) {}

void ExternalController::hold(double hz) { held_hz_ = hz < 0.0 ? -1.0 : std::clamp(hz, params_.min_hz, params_.max_hz); }

double ExternalController::step(double measured_v) {
  sensed_v_ = feedback_broken_ ? sensed_v_ * std::exp(-params_.sample_s / params_.broken_decay_s) : measured_v;
  const double error = sensed_v_ - params_.reference_v;
  // With the defaults the latch sets above 49 V, holds through 48.5 V and clears below 48 V.
  if (params_.overvoltage_v > 0.0) {
    if (error > params_.overvoltage_v) clamped_ = true;
    if (error < 0.0) clamped_ = false;
  }
  if (clamped_) {
    integral_hz_ = params_.max_hz;  // tracks the output: no jump back down on release
    command_hz_ = held_hz_ >= 0.0 ? held_hz_ : params_.max_hz;
    return command_hz_;
  }
  const double unclamped = integral_hz_ + params_.kp_hz_per_v * error;
  const bool pushing_up = unclamped >= params_.max_hz && error > 0.0;
  const bool pushing_down = unclamped <= params_.min_hz && error < 0.0;
  if (!pushing_up && !pushing_down) {
    // At 0.5 V error one default sample adds 30 Hz here, against 1000 Hz from the proportional
    // term.
    integral_hz_ = std::clamp(integral_hz_ + params_.ki_hz_per_v_s * error * params_.sample_s, params_.min_hz,
                              params_.max_hz);
  }
  command_hz_ = std::clamp(integral_hz_ + params_.kp_hz_per_v * error, params_.min_hz, params_.max_hz);
  // The integrator keeps moving during a hold, so release resumes from its value, not from the
  // held frequency.
  if (held_hz_ >= 0.0) command_hz_ = held_hz_;
  return command_hz_;
}

}  // namespace tovane::sim
