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
// are caught up lazily: when a sample is taken, before a pin or timer change,
// and before a disturbance.
//
// ADC inputs are sampled at conversion time (the ADC model's sampling
// instant): the capacitive-mode sample from the tank current at that instant,
// the background channels from a short history of the slow signals when the
// conversion lies before the plant's present. The input-current sense has a
// first-order anti-aliasing filter (kCurrentSenseTau, board assumption): the
// firmware limits and trips on single samples, and the bus current carries
// the bridge's pulses.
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

namespace tovane::sim {

using host::Cycles;

inline constexpr double kSecondsPerClock = 1.0 / static_cast<double>(host::kCoreClockHz);
inline Cycles clocks_of(double seconds) { return static_cast<Cycles>(seconds * static_cast<double>(host::kCoreClockHz) + 0.5); }

enum class PlantKind { Exact, Averaged };

inline constexpr double kCurrentSenseTau = 20e-6;  // input-current sense filter, seconds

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
  void at(Cycles t, std::function<void()> action) { events_.emplace(t, std::move(action)); }
  Cycles next_event() const override { return events_.empty() ? host::kNever : events_.begin()->first; }
  void run_events(Cycles now) override;

 private:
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
  // control tick and conversion interrupt it completed with handler_ran()
  // (the host build's globals mirroring the CPU's by then).
  void set_cpu(std::function<void(Cycles until)> run_until, Cycles slice) {
    cpu_ = std::move(run_until);
    cpu_slice_ = slice;
  }
  void handler_ran(int irqn);

  // Called after every control tick and every conversion interrupt, with the
  // firmware's globals as the handler left them.
  void set_tick_observer(std::function<void()> f) { tick_observer_ = std::move(f); }
  void set_conversion_observer(std::function<void()> f) { conversion_observer_ = std::move(f); }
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

  // The present, with the plant caught up to the kernel's time.
  double time_s() const { return static_cast<double>(host::kernel().now()) * kSecondsPerClock; }
  double output_voltage();
  double output_current();
  double source_current();
  double bus_voltage();
  double source_voltage() const { return source_voltage_; }
  double load_resistance() const { return load_ohm_; }
  double tank_current();  // exact plant; the averaged one gives its tank amplitude
  double command_hz() const { return controller_.command_hz(); }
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
  struct HistoryPoint {
    Cycles t = 0;
    double source_current = 0.0;
    double bus_voltage = 0.0;
  };
  class ControllerModel;
  static void tick_trampoline();
  static void conversion_trampoline();

  uint32_t sample(unsigned channel, Cycles t);
  uint32_t apply_fault(unsigned channel, uint32_t counts);
  double slow_signal_at(Cycles t, bool current);
  void sense_current(double amps, double dt_s);
  void catch_up_exact(Cycles t);
  void catch_up_averaged(Cycles t);
  void note_pins(Cycles t, uint32_t pins);
  double command_at(Cycles t) const { return t >= command_changed_ ? command_now_ : command_before_; }
  void controller_sample(Cycles now);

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

  Cycles plant_time_ = 0;
  std::array<HistoryPoint, 64> history_{};
  unsigned history_next_ = 0;
  bool averaged_bridge_on_ = false;
  double current_sense_ = 0.0;  // filtered input current, amps

  double command_before_, command_now_;
  Cycles command_changed_ = 0;

  std::array<ChannelFault, 8> channel_faults_{};
  std::mt19937 noise_rng_;

  std::function<void()> tick_observer_, conversion_observer_;
  std::function<void(Cycles)> cpu_;
  Cycles cpu_slice_ = 0;
  std::function<void(Cycles, uint32_t)> pin_watcher_;
  uint32_t last_pins_ = 0;
  uint64_t passes_ = 0;
  bool ran_ = false;
};

}  // namespace tovane::sim

#endif
