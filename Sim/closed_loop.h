// The converter on the desk: the firmware's own main and handlers on the timed
// chip model, closed over the power-stage plant, the board's sensors and the
// external voltage controller.
//
// Time is the kernel's (core clocks). The firmware's code takes no simulated
// time, except that every main-loop pass is charged `pass_clocks` (default
// 10 us), during which the kernel runs the SysTick, PWM unit, ADC, external
// controller, scenario events and (when attached) the UART line; interrupts
// nest by priority as the interrupt controller delivers them.
//
// The plant follows the pins: the exact plant is stepped segment by segment
// between the instants at which a gate pin may change (timer edges, port
// writes), with the gates as the pins show them; the averaged plant is
// stepped once per switching period with the period, dead time and whether
// the bridge and the rectifier pins followed their timers at its end. Both
// are caught up lazily: when an ADC channel or the external controller
// samples, before a pin or timer change, before a disturbance, and at every
// control tick. Nothing else steps them: the readings below (output_voltage()
// and the rest) give the plant at its present (plant_time_s(), at most one
// segment before the kernel's time, and equal to it in a control tick's
// observer), so what records or watches a run never changes how it is
// stepped.
//
// Sensing (SenseChains in plant_params.h): the input current, the input
// voltage and the external controller's output-voltage sense each pass a
// first-order RC filter evaluated exactly over every segment from the
// segment's mean input (the source and load charge the plant moved in it).
// ADC inputs are sampled at conversion time (the ADC model's sampling
// instant): the capacitive-mode sample from the tank current at that instant,
// the background channels from the filters, evaluated at that instant also
// when it lies a few segments before the plant's present.
//
// Create it after tovane::host::reset(); it adds its models to the kernel and
// installs wrappers around the firmware's control-tick and conversion handlers
// (to observe them). One ClosedLoop at a time.
#ifndef TOVANE_SIM_CLOSED_LOOP_H
#define TOVANE_SIM_CLOSED_LOOP_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "adc_model.h"
#include "averaged_plant.h"
#include "ccu80_model.h"
#include "external_controller.h"
#include "kernel.h"
#include "llc_plant.h"
#include "plant_params.h"
#include "sensors.h"

namespace tovane::sim {

using host::Cycles;

inline constexpr double kSecondsPerClock = 1.0 / static_cast<double>(host::kCoreClockHz);
// Clock counts as seconds. The counts stay far below 2^63, so they convert
// as signed integers: the same double, in one x86-64 instruction instead of
// the several an unsigned conversion takes (a few per plant segment).
inline double seconds_of(Cycles clocks) { return static_cast<double>(static_cast<int64_t>(clocks)) * kSecondsPerClock; }
inline Cycles clocks_of(double seconds) { return static_cast<Cycles>(seconds * static_cast<double>(host::kCoreClockHz) + 0.5); }

enum class PlantKind { Exact, Averaged };

struct LoopOptions {
  PlantKind plant = PlantKind::Exact;
  Cycles pass_clocks = 800;   // cost of one main-loop pass (10 us)
  double precharge_v = 0.0;   // output capacitor voltage at the start
  uint32_t seed = 1;          // noise of the noisy-channel fault
};

// A fault of one ADC input: stuck at a count, or noise added to it.
struct ChannelFault {
  enum Kind { None, Stuck, Noisy } kind = None;
  double value = 0.0;  // Stuck: the count; Noisy: standard deviation in counts
};

// Timed callbacks at absolute times (scenario events), in time order; ties in
// the order they were added.
class EventQueue final : public host::TimedModel {
 public:
  void at(Cycles t, std::function<void()> action) {
    events_.emplace(t, std::move(action));
    schedule_first();
  }
  void run_events(Cycles now) override;

 private:
  void schedule_first() { schedule(events_.empty() ? host::kNever : events_.begin()->first); }
  std::multimap<Cycles, std::function<void()>> events_;
};

class ClosedLoop {
 public:
  ClosedLoop(const PlantParams& plant, const ControllerParams& controller, const LoopOptions& options);
  ~ClosedLoop();
  ClosedLoop(const ClosedLoop&) = delete;
  ClosedLoop& operator=(const ClosedLoop&) = delete;

  // Runs the firmware's main until `duration_s` of converter time have passed
  // or `after_pass` returns false. Once per ClosedLoop.
  void run(double duration_s, std::function<bool()> after_pass = {});

  // Another CPU in place of the host build (the emulated image): run() then
  // asks it to run the firmware up to each instant, in slices of `slice`
  // kernel clocks with `after_pass` between them, and the CPU reports each
  // control tick and conversion interrupt it completed with handler_ran(),
  // and each main-loop pass it begins with pass_begun(), as the host build's
  // passes end (the host build's globals mirroring the CPU's by then).
  void set_cpu(std::function<void(Cycles until)> run_until, Cycles slice) {
    cpu_ = std::move(run_until);
    cpu_slice_ = slice;
  }
  void handler_ran(int irqn);
  void pass_begun() {
    if (pass_observer_) pass_observer_();
  }

  // Called after every control tick and every conversion interrupt, with the
  // firmware's globals as the handler left them.
  void set_tick_observer(std::function<void()> f) { tick_observer_ = std::move(f); }
  void set_conversion_observer(std::function<void()> f) { conversion_observer_ = std::move(f); }
  // Called between two main-loop passes of a CPU set with set_cpu(), where the
  // host build's run calls `after_pass`: the states a pass leaves are seen
  // even when no handler runs before the next pass changes them.
  void set_pass_observer(std::function<void()> f) { pass_observer_ = std::move(f); }
  // Called with every change of the PORT0 power-stage pins' levels (exact
  // plant, or when asked for with watch_pins()), at the time it happens.
  void watch_pins(std::function<void(Cycles, uint32_t)> f);

  // Disturbances, effective now (the plant is caught up first).
  void set_source_voltage(double volts);
  void set_load_resistance(double ohms);
  void set_feedback_broken(bool broken) { controller_.set_feedback_broken(broken); }
  void hold_command(double hz) { controller_.hold(hz); }  // negative: release
  void set_channel_fault(unsigned channel, ChannelFault fault) { channel_faults_[channel & 7u] = fault; }
  EventQueue& events() { return events_; }

  // The kernel's time, and the plant's present that the readings below give.
  double time_s() const { return seconds_of(host::kernel().now()); }
  double plant_time_s() const { return seconds_of(plant_time_); }
  double output_voltage() const;
  double output_current() const;
  double source_current() const;  // instantaneous, through Rs
  double bus_voltage() const;
  double source_voltage() const { return source_voltage_; }
  double load_resistance() const { return load_ohm_; }
  double tank_current() const;  // exact plant; the averaged one gives its tank amplitude
  double command_hz() const { return controller_.command_hz(); }
  // Means over the last complete switching period (over the last segment
  // while the PWM unit is stopped; with the stage off, when the plant moves in
  // longer segments, from the last close to the first segment end a period or
  // more after it: at most a control tick), from the plant's source and load
  // charge: source current, and output voltage (load current times resistance).
  double source_current_period_mean() const { return period_mean_current_; }
  double output_voltage_period_mean() const { return period_mean_output_; }
  // The plant's charge counters at its present (either plant).
  const ChargeCounters& charge() const { return charge_; }
  // The sense filters' outputs at the plant's present: input current (A),
  // input voltage (V), and the output voltage the external controller sees.
  double sensed_input_current() const { return current_filter_.value(); }
  double sensed_input_voltage() const { return bus_filter_.value(); }
  double sensed_output_voltage() const { return output_filter_.value(); }
  uint32_t pins() const { return ccu_.pins_at(host::kernel().now()); }
  PlantKind plant_kind() const { return options_.plant; }
  const LoopOptions& options() const { return options_; }

  host::Ccu80Model& ccu() { return ccu_; }
  host::AdcModel& adc() { return adc_; }
  LlcPlant* exact_plant() { return exact_.get(); }
  AveragedPlant* averaged_plant() { return averaged_.get(); }
  uint64_t passes() const { return passes_; }

  // Brings the plant up to `t` (not beyond the kernel's time).
  void catch_up(Cycles t);

 private:
  class ControllerModel;
  static void tick_trampoline();
  static void conversion_trampoline();

  uint32_t sample(unsigned channel, Cycles t);
  // The always_inline ones run for every plant segment or sample.
  [[gnu::always_inline]] inline uint32_t apply_fault(unsigned channel, uint32_t counts);
  [[gnu::always_inline]] inline double sensed_at(Cycles t, bool current);
  [[gnu::always_inline]] inline void sense_segment(Cycles start, Cycles end, const ChargeCounters& q, double bus,
                                                   bool period_end);
  [[gnu::always_inline]] inline void catch_up_exact(Cycles t);
  [[gnu::always_inline]] inline void catch_up_averaged(Cycles t);
  // Valid until the next call. Asked only while a rectifier pin is driven
  // high or follows a timer signal.
  const RectifierGates& rectifier_gates(Cycles start, Cycles end);
  void note_pins(Cycles t, uint32_t pins);
  double command_at(Cycles t) const { return t >= command_changed_ ? command_now_ : command_before_; }
  void controller_sample(Cycles now);
  void keep_output_voltage();

  LoopOptions options_;
  host::SysTickModel systick_;
  host::Ccu80Model ccu_;
  host::AdcModel adc_;
  ExternalController controller_;
  std::unique_ptr<ControllerModel> controller_model_;
  EventQueue events_;
  std::unique_ptr<LlcPlant> exact_;
  std::unique_ptr<AveragedPlant> averaged_;
  double source_voltage_;
  double load_ohm_;
  // What a segment's sensing needs of the load, set with it rather than
  // worked out for every segment: the resistance as the plant clamps it, and
  // whether the output is open (no finite resistance: no load charge moves).
  double sense_load_ohm_ = 0.0;
  bool open_output_ = false;
  void set_sense_load();

  Cycles plant_time_ = 0;
  SenseHistory history_;
  bool averaged_bridge_on_ = false;
  uint64_t gates_table_ = ~uint64_t{0};  // the PWM unit's table gates_of_table_ was read from
  RectifierGates gates_of_table_;
  RectifierGates other_gates_;     // of a period the table does not cover whole
  const RectifierGates no_gates_;  // rectifiers not driven
  RcFilter current_filter_, bus_filter_, output_filter_;
  SegmentDecays segment_decays_;
  double last_output_in_ = 0.0;  // mean output voltage of the last segment
  ChargeCounters charge_{};      // the plant's counters at plant_time_
  double bus_v_ = 0.0;           // the plant's at plant_time_
  // The output voltage at the end of the last segment, for an open output's
  // segment means; worked out only for open segments and, after a loaded
  // one (stale), before a disturbance changes the plant.
  double output_v_ = 0.0;
  bool output_v_stale_ = false;
  Cycles period_start_ = 0;
  double period_start_charge_ = 0.0;
  double period_output_integral_ = 0.0;  // V s since the period start (open load)
  double period_mean_current_ = 0.0, period_mean_output_ = 0.0;

  double command_before_, command_now_;
  Cycles command_changed_ = 0;

  std::array<ChannelFault, 8> channel_faults_{};
  std::mt19937 noise_rng_;

  std::function<void()> tick_observer_, conversion_observer_, pass_observer_;
  std::function<void(Cycles)> cpu_;
  Cycles cpu_slice_ = 0;
  std::function<void(Cycles, uint32_t)> pin_watcher_;
  uint32_t last_pins_ = 0;
  uint64_t passes_ = 0;
  bool ran_ = false;
};

}  // namespace tovane::sim

#endif
