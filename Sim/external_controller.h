// The external voltage controller that commands the converter's frequency: a
// sampled PI on the output voltage as its sense filter gives it (the closed
// loop passes the terminals through SenseChains::output_voltage_filter_s,
// 50 us, so the ESR ripple at twice the switching frequency is not aliased
// into the command), its output limited to the command range (40 to 250 kHz
// on the firmware's scale), with anti-windup by conditional integration (the
// integrator stops while the output is at a limit and the error would push it
// further). A higher output voltage than the reference raises the frequency
// (the stage's gain falls above resonance).
//
// Gains, from the first-harmonic small-signal figures of the default stage
// at 390 V (fha_operating_point, linearized at the regulation point): near
// resonance the stage is a stiff source, the rectified current moving by
// -10 mA/Hz with the frequency and by -40 A/V with the output voltage (an
// output resistance of 24 mOhm, at 10 %, half and full load alike), so the
// output moves by 0.24 V/kHz with a pole at (40 A/V + 1/R) / Cout = 2.2 kHz.
// With kp = 2 kHz/V (proportional loop gain 0.48, below 1 at every
// frequency) and ki = 3 MHz/(V s) the loop crosses over at 130 Hz with a
// phase margin of 109 degrees and a gain margin of 16 dB (phase -180 degrees
// at 3.5 kHz), counting the sense filter, the 20 us sampling and a command
// delay of 1.5 samples and 1.5 control ticks. The output bank's ESR zero
// (4.4 kHz) and the tank's ring with the bank (about 5 kHz, not in the
// first-harmonic figures) lie beyond that. Faster integral action (8 MHz/(V s),
// 340 Hz) brings the command down from the clamp too fast after a start
// under full load: the stage recharges the bank through the fuse level.
//
// Like most such controllers it has an overvoltage clamp: with the sensed
// voltage above the reference plus overvoltage_v it commands its top
// frequency until the sensed voltage is back below the reference (the
// integrator follows the clamped output, so the command comes down from the
// top on release). On a large load drop this is what carries the firmware
// into burst operation; the firmware's start sweep, which runs past the
// regulation point until the command rises to meet it, overshoots into it
// too.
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
  double ki_hz_per_v_s = 3e6;
  double sample_s = 20e-6;
  double min_hz = 40e3;
  double max_hz = 250e3;
  double overvoltage_v = 1.0;  // 0: no clamp
  double broken_decay_s = 0.1;  // sense node discharge after a broken feedback wire
};

class ExternalController {
 public:
  explicit ExternalController(const ControllerParams& params);

  // One sample of the sensed (filtered) output voltage; returns the new command in Hz.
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
