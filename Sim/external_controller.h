// The external voltage controller that commands the converter's frequency: a
// sampled PI on the output voltage, its output limited to the command range
// (40 to 250 kHz on the firmware's scale), with anti-windup by conditional
// integration (the integrator stops while the output is at a limit and the
// error would push it further). A higher output voltage than the reference
// raises the frequency (the stage's gain falls above resonance).
//
// Like most such controllers it has an overvoltage clamp: above the reference
// plus overvoltage_v it commands its top frequency until the output is back
// below the reference (the integrator follows the clamped output, so the
// command comes down from the top on release). On a large load drop
// this is what carries the firmware into burst operation.
//
// A broken feedback wire leaves the sense node's filter capacitor to
// discharge through its bias resistor: the voltage the controller sees decays
// from the last one with broken_decay_s (an instant drop to 0 V would throw
// the command to 40 kHz in one sample through the proportional term, far
// faster than the firmware's current limitation can follow, which is not
// what a wire does).
//
// It starts at its top frequency. Faults: broken feedback (it sees the output
// decay towards 0 V, so it winds down to its lowest frequency) and a held output (a stalled
// controller, at a fixed frequency).
#ifndef TOVANE_SIM_EXTERNAL_CONTROLLER_H
#define TOVANE_SIM_EXTERNAL_CONTROLLER_H

namespace tovane::sim {

struct ControllerParams {
  double reference_v = 48.0;
  double kp_hz_per_v = 2000.0;
  double ki_hz_per_v_s = 1e6;
  double sample_s = 20e-6;
  double min_hz = 40e3;
  double max_hz = 250e3;
  double overvoltage_v = 1.0;  // 0: no clamp
  double broken_decay_s = 0.1;  // sense node discharge after a broken feedback wire
};

class ExternalController {
 public:
  explicit ExternalController(const ControllerParams& params);

  // One sample of the output voltage; returns the new command in Hz.
  double step(double measured_v);
  double command_hz() const { return command_hz_; }

  void set_feedback_broken(bool broken) { feedback_broken_ = broken; }
  bool feedback_broken() const { return feedback_broken_; }
  // Hold the output at `hz` (clamped to the range); a negative value releases it.
  void hold(double hz);
  const ControllerParams& params() const { return params_; }

 private:
  ControllerParams params_;
  double integral_hz_;
  double command_hz_;
  double held_hz_ = -1.0;
  bool clamped_ = false;
  double sensed_v_ = 0.0;
  bool feedback_broken_ = false;
};

}  // namespace tovane::sim

#endif
