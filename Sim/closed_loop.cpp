#include "closed_loop.h"

#include <algorithm>
#include <cmath>

#include "host.h"
#include "sensors.h"
#include "xmc4200.h"
#include "xmc4200_handlers.h"

namespace tovane::sim {

namespace {
ClosedLoop* current_loop = nullptr;

constexpr uint32_t kAllSignals =
    host::kBridgeFirstHalf | host::kBridgeSecondHalf | host::kSlice1Out | host::kSlice2Out | host::kSlice3Out;
constexpr uint32_t kPowerPins = host::kPinHighGate | host::kPinLowGate | host::kPinsSr1 | host::kPinsSr2;
constexpr uint32_t kRectifierPins = host::kPinsSr1 | host::kPinsSr2;

constexpr GateState gates_of(uint32_t pins) {
  return GateState{(pins & host::kPinHighGate) != 0, (pins & host::kPinLowGate) != 0, (pins & host::kPinsSr1) != 0,
                   (pins & host::kPinsSr2) != 0};
}
// The same per power-stage pin levels, looked up for every plant segment.
static_assert(kPowerPins < 64u);
constexpr std::array<GateState, 64> kGatesOfPins = [] {
  std::array<GateState, 64> table{};
  for (uint32_t pins = 0; pins < table.size(); ++pins) table[pins] = gates_of(pins);
  return table;
}();
}  // namespace

void EventQueue::run_events(Cycles now) {
  while (!events_.empty() && events_.begin()->first <= now) {
    auto action = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    action();
  }
  schedule_first();
}

// The external controller's sampling, as a model of the kernel.
class ClosedLoop::ControllerModel final : public host::TimedModel {
 public:
  ControllerModel(ClosedLoop& loop, Cycles period) : loop_(loop), period_(std::max<Cycles>(1u, period)) { schedule(0); }
  void run_events(Cycles now) override {
    schedule(now + period_);
    loop_.controller_sample(now);
  }

 private:
  ClosedLoop& loop_;
  Cycles period_;
};

ClosedLoop::ClosedLoop(const PlantParams& plant, const ControllerParams& controller, const LoopOptions& options)
    : options_(options),
      adc_([this](unsigned channel, Cycles t) { return sample(channel, t); }),
      controller_(controller),
      source_voltage_(plant.source_voltage_v),
      load_ohm_(plant.load_resistance_ohm),
      current_filter_(plant.sense.input_current_filter_s),
      bus_filter_(plant.sense.input_voltage_filter_s),
      output_filter_(plant.sense.output_voltage_filter_s),
      segment_decays_(current_filter_, bus_filter_, output_filter_, kSecondsPerClock),
      command_before_(controller.max_hz),
      command_now_(controller.max_hz),
      noise_rng_(options.seed) {
  host::bus().set_recording(false);  // millions of accesses per simulated second
  set_sense_load();
  if (options_.plant == PlantKind::Exact) {
    exact_ = std::make_unique<LlcPlant>(plant);
    exact_->set_energy_accounting(false);
    exact_->precharge(options_.precharge_v);
  } else {
    averaged_ = std::make_unique<AveragedPlant>(plant);
    averaged_->set_energy_accounting(false);  // nothing here reads it
    averaged_->precharge(options_.precharge_v);
  }
  // The filters start settled on the precharged stage.
  bus_v_ = bus_voltage();
  output_v_ = output_voltage();
  bus_filter_.set(bus_v_);
  output_filter_.set(output_v_);
  period_mean_output_ = output_v_;
  history_.newest().bus_in = bus_v_;  // the newest segment's input until there is one
  last_output_in_ = output_v_;
  controller_model_ = std::make_unique<ControllerModel>(*this, clocks_of(controller.sample_s));
  host::Kernel& k = host::kernel();
  k.add(&systick_);
  k.add(&ccu_);
  k.add(&adc_);
  k.add(controller_model_.get());
  k.add(&events_);
  plant_time_ = k.now();
  period_start_ = plant_time_;
  ccu_.set_change_listener([this](Cycles t) { catch_up(t); });
  // The exact plant follows the power-stage pins only; the averaged one
  // moves period by period.
  if (options_.plant == PlantKind::Exact) ccu_.set_period_end_pins(kPowerPins);
  ccu_.set_service_request_listener([this](unsigned line, Cycles t) {
    if (line == 3) adc_.trigger(host::AdcModel::kTriggerCcu80Sr3, t);
  });
  current_loop = this;
  host::interrupts().set_handler(SysTick_IRQn, tick_trampoline);
  host::interrupts().set_handler(VADC0_G0_0_IRQn, conversion_trampoline);
}

ClosedLoop::~ClosedLoop() {
  host::Kernel& k = host::kernel();
  k.remove(&systick_);
  k.remove(&ccu_);
  k.remove(&adc_);
  k.remove(controller_model_.get());
  k.remove(&events_);
  host::interrupts().set_handler(SysTick_IRQn, SysTick_Handler);
  host::interrupts().set_handler(VADC0_G0_0_IRQn, VADC0_G0_0_IRQHandler);
  host::set_main_loop_hook(nullptr);
  current_loop = nullptr;
}

// The plant is brought to every control tick, recorded or not, so that the
// tick's observers read it at the tick without stepping it differently.
void ClosedLoop::tick_trampoline() {
  if (current_loop != nullptr) current_loop->catch_up(host::kernel().now());
  SysTick_Handler();
  if (current_loop != nullptr && current_loop->tick_observer_) current_loop->tick_observer_();
}

void ClosedLoop::conversion_trampoline() {
  VADC0_G0_0_IRQHandler();
  if (current_loop != nullptr && current_loop->conversion_observer_) current_loop->conversion_observer_();
}

void ClosedLoop::handler_ran(int irqn) {
  if (irqn == SysTick_IRQn && tick_observer_) tick_observer_();
  if (irqn == VADC0_G0_0_IRQn && conversion_observer_) conversion_observer_();
}

void ClosedLoop::run(double duration_s, std::function<bool()> after_pass) {
  if (ran_) return;  // the firmware's main starts from reset only once
  ran_ = true;
  const Cycles end = host::kernel().now() + clocks_of(duration_s);
  if (cpu_) {
    host::Kernel& k = host::kernel();
    while (k.now() < end) {
      cpu_(std::min(end, k.now() + cpu_slice_));
      ++passes_;
      if (after_pass && !after_pass()) break;
    }
    catch_up(k.now());
    return;
  }
  host::set_main_loop_hook([this, end, &after_pass] {
    host::Kernel& k = host::kernel();
    k.run_until(std::min(end, k.now() + options_.pass_clocks));
    ++passes_;
    if (after_pass && !after_pass()) return false;
    return k.now() < end;
  });
  host::run_firmware_main();
  host::set_main_loop_hook(nullptr);
  catch_up(host::kernel().now());
}

void ClosedLoop::watch_pins(std::function<void(Cycles, uint32_t)> f) {
  pin_watcher_ = std::move(f);
  last_pins_ = ccu_.pins_at(plant_time_) & kPowerPins;
  pin_watcher_(plant_time_, last_pins_);
}

void ClosedLoop::note_pins(Cycles t, uint32_t pins) {
  pins &= kPowerPins;
  if (pins == last_pins_) return;
  last_pins_ = pins;
  pin_watcher_(t, pins);
}

void ClosedLoop::catch_up(Cycles t) {
  if (t <= plant_time_) return;
  if (options_.plant == PlantKind::Exact) {
    catch_up_exact(t);
  } else {
    catch_up_averaged(t);
  }
}

void ClosedLoop::catch_up_exact(Cycles t) {
  const bool watched = static_cast<bool>(pin_watcher_);
  while (plant_time_ < t) {
    // A timer edge that leaves the power-stage pins as they are (the P0.6
    // mark, a slice whose pins are not connected, every edge while the
    // stage is off) is no boundary: each split costs the plant steps.
    const host::Ccu80Model::PinSpan span = ccu_.pin_span(plant_time_, kPowerPins);
    const uint32_t pins = span.levels;
    const Cycles end = std::min(t, span.until);
    if (watched) note_pins(plant_time_, pins);
    exact_->advance(seconds_of(end - plant_time_), kGatesOfPins[pins & kPowerPins]);
    sense_segment(plant_time_, end, exact_->charge(), exact_->bus_voltage(), false);
  }
}

// The averaged plant moves a whole switching period at a time, at its end
// (the PWM unit announces the end before it takes new values); in between it
// holds the state of the last period end.
void ClosedLoop::catch_up_averaged(Cycles t) {
  if (pin_watcher_) {
    for (Cycles at = plant_time_; at < t; at = ccu_.next_signal_change(at)) note_pins(at, ccu_.pins_at(at));
  }
  while (plant_time_ < t) {
    if (!ccu_.running(0)) {
      averaged_->advance_idle(seconds_of(t - plant_time_));
      averaged_bridge_on_ = false;
      sense_segment(plant_time_, t, averaged_->charge(), averaged_->bus_voltage(), false);
      return;
    }
    const Cycles start = ccu_.period_start(0);
    if (plant_time_ < start) {
      averaged_->advance_idle(seconds_of(start - plant_time_));
      sense_segment(plant_time_, start, averaged_->charge(), averaged_->bus_voltage(), false);
      continue;
    }
    const Cycles end = start + CCU80_CC80->PR.raw() + 1u;
    if (t < end || plant_time_ >= end) return;
    const uint32_t levels = ccu_.pin_levels(kAllSignals);
    const uint32_t following = levels & ~ccu_.pin_levels(0);
    const bool bridge = (following & host::kPinHighGate) && (following & host::kPinLowGate);
    // Neither driven high nor following a timer signal (stage off,
    // rectifiers not enabled): no span to look for.
    const RectifierGates& gates = (levels & kRectifierPins) == 0 ? no_gates_ : rectifier_gates(start, end);
    averaged_->advance_period(seconds_of(end - plant_time_),
                              static_cast<double>(HRPWM0_HRC0->DCR.raw()) * kSecondsPerClock, bridge, gates);
    averaged_bridge_on_ = bridge;
    sense_segment(plant_time_, end, averaged_->charge(), averaged_->bus_voltage(), true);
  }
}

// The rectifiers' gate spans of the period [start, end) as the pins show
// them: the firmware places each within its half-period, and the share of
// the current it gates decides the rectifier's losses.
const RectifierGates& ClosedLoop::rectifier_gates(Cycles start, Cycles end) {
  // A period that repeats the last one's table gives the same spans.
  const host::Ccu80Model::TableWindow window = ccu_.table_window();
  const bool whole_table = window.from == start && window.to == end;
  if (whole_table && window.table == gates_table_) return gates_of_table_;
  RectifierGates& gates = whole_table ? gates_of_table_ : other_gates_;
  gates = RectifierGates{};
  for (Cycles at = start; at < end;) {
    const host::Ccu80Model::PinSpan span = ccu_.pin_span(at, kRectifierPins);
    const Cycles next = std::min(end, std::max(at + 1u, span.until));
    const uint32_t pins = span.levels;
    const double from = seconds_of(at - start);
    const double to = seconds_of(next - start);
    if (pins & host::kPinsSr1) gates.add(true, from, to);
    if (pins & host::kPinsSr2) gates.add(false, from, to);
    at = next;
  }
  if (whole_table) gates_table_ = window.table;
  return gates;
}

// After the plant has moved from `start` to `end`, where its counters are
// `q` and its bus `bus`: the filters take the segment's mean inputs (charges
// over time; the bus moves by millivolts within a segment, so the mean of its
// ends), and the period mean closes at a period end of the PWM unit (notified
// before the next period starts; `period_end`: the segment is known to end
// one).
void ClosedLoop::sense_segment(Cycles start, Cycles end, const ChargeCounters& q, double bus, bool period_end) {
  const double dt = seconds_of(end - start);
  const SegmentDecays::Factors& decay = segment_decays_.of(end - start);

  // The inputs as locals: the filters below take them without reading them
  // back from the history entry.
  const double current_in = (q.source_c - charge_.source_c) / dt;
  const double bus_in = 0.5 * (bus_v_ + bus);
  SenseHistory::Segment& h = history_.push();
  h.start = start;
  h.end = end;
  h.current_from = current_filter_.value();
  h.current_in = current_in;
  h.bus_from = bus_filter_.value();
  h.bus_in = bus_in;
  if (!open_output_) {
    last_output_in_ = sense_load_ohm_ * (q.load_c - charge_.load_c) / dt;
    output_v_stale_ = true;
  } else {
    // An open output moves no load charge: the mean of the segment's ends.
    const double out = output_voltage();
    last_output_in_ = 0.5 * (output_v_ + out);
    output_v_ = out;
  }
  current_filter_.advance_by_decay(current_in, decay.current);
  bus_filter_.advance_by_decay(bus_in, decay.bus);
  output_filter_.advance_by_decay(last_output_in_, decay.output);

  period_output_integral_ += last_output_in_ * dt;
  // While the stage switches, segments end on every period end. At rest the
  // plant moves in longer segments that need not end on one: the mean then
  // closes at the first segment end a whole period after the last close.
  if (!period_end) {
    const Cycles period_clocks = CCU80_CC80->PR.raw() + 1u;
    period_end = !ccu_.running(0) || end == ccu_.period_start(0) + period_clocks || end - period_start_ >= period_clocks;
  }
  if (period_end) {
    const double period = seconds_of(end - period_start_);
    period_mean_current_ = (q.source_c - period_start_charge_) / period;
    period_mean_output_ = period_output_integral_ / period;
    period_start_charge_ = q.source_c;
    period_output_integral_ = 0.0;
    period_start_ = end;
  }
  charge_ = q;
  bus_v_ = bus;
  plant_time_ = end;
}

// A background channel's filter output at `t`. Past the plant's present the
// averaged plant holds its last period's mean input (it moves a period at a
// time); the exact plant is caught up.
double ClosedLoop::sensed_at(Cycles t, bool current) {
  if (exact_ && t > plant_time_) catch_up(t);
  if (t >= plant_time_) {
    const double dt = seconds_of(t - plant_time_);
    const SenseHistory::Segment& last = history_.newest();
    return current ? current_filter_.after(last.current_in, dt) : bus_filter_.after(last.bus_in, dt);
  }
  // Before the plant's present: within one of the recent segments.
  const SenseHistory::Found found = history_.find(t);
  if (const SenseHistory::Segment* h = found.holding) {
    const RcFilter& f = current ? current_filter_ : bus_filter_;
    return f.after_from(current ? h->current_from : h->bus_from, current ? h->current_in : h->bus_in,
                        seconds_of(t - h->start));
  }
  const SenseHistory::Segment* oldest = found.oldest;
  if (oldest == nullptr) return current ? current_filter_.value() : bus_filter_.value();
  return current ? oldest->current_from : oldest->bus_from;
}

uint32_t ClosedLoop::sample(unsigned channel, Cycles t) {
  uint32_t counts = 0;
  switch (channel) {
    case 3: {
      double i = 0.0;
      if (exact_) {
        catch_up(t);
        i = exact_->tank_current();
      } else if (averaged_bridge_on_) {
        const Cycles high_on = ccu_.period_start(0) + HRPWM0_HRC0->DCF.raw();
        const double delay = t > high_on ? seconds_of(t - high_on) : 0.0;
        i = averaged_->tank_current_after_high_on(delay);
      }
      counts = capmode_counts(i);
      break;
    }
    case 0:
      counts = input_current_counts(sensed_at(t, true));
      break;
    case 4:
      counts = input_voltage_counts(sensed_at(t, false));
      break;
    case 5:
      counts = frequency_command_counts(command_at(t));
      break;
    default:
      break;
  }
  return apply_fault(channel, counts);
}

uint32_t ClosedLoop::apply_fault(unsigned channel, uint32_t counts) {
  const ChannelFault& f = channel_faults_[channel & 7u];
  if (f.kind == ChannelFault::None) return counts;
  const double full_scale = channel == 3 ? 1023.0 : 4095.0;
  if (f.kind == ChannelFault::Stuck) return static_cast<uint32_t>(std::clamp(f.value, 0.0, full_scale));
  if (f.kind == ChannelFault::Noisy) {
    std::normal_distribution<double> noise(0.0, f.value);
    return static_cast<uint32_t>(std::clamp(std::round(counts + noise(noise_rng_)), 0.0, full_scale));
  }
  return counts;
}

void ClosedLoop::controller_sample(Cycles now) {
  catch_up(now);
  const double dt = seconds_of(now - plant_time_);
  const double f = controller_.step(output_filter_.after(last_output_in_, dt));
  if (f != command_now_) {
    command_before_ = command_now_;
    command_now_ = f;
    command_changed_ = now;
  }
}

// Before a disturbance moves the plant without a segment: output_v_ then
// holds the output at the last segment's end, as an open output's next
// segment starts from there.
void ClosedLoop::keep_output_voltage() {
  if (!output_v_stale_) return;
  output_v_ = output_voltage();
  output_v_stale_ = false;
}

void ClosedLoop::set_source_voltage(double volts) {
  catch_up(host::kernel().now());
  keep_output_voltage();
  source_voltage_ = volts;
  if (exact_) exact_->set_source_voltage(volts);
  if (averaged_) averaged_->set_source_voltage(volts);
}

void ClosedLoop::set_sense_load() {
  sense_load_ohm_ = std::max(load_ohm_, kMinLoadResistanceOhm);
  open_output_ = !std::isfinite(sense_load_ohm_);
}

void ClosedLoop::set_load_resistance(double ohms) {
  catch_up(host::kernel().now());
  keep_output_voltage();
  load_ohm_ = ohms;
  set_sense_load();
  if (exact_) exact_->set_load_resistance(ohms);
  if (averaged_) averaged_->set_load_resistance(ohms);
}

double ClosedLoop::output_voltage() const { return exact_ ? exact_->output_voltage() : averaged_->output_voltage(); }

double ClosedLoop::output_current() const { return exact_ ? exact_->output_current() : averaged_->output_current(); }

double ClosedLoop::source_current() const { return exact_ ? exact_->source_current() : averaged_->source_current(); }

double ClosedLoop::bus_voltage() const { return exact_ ? exact_->bus_voltage() : averaged_->bus_voltage(); }

double ClosedLoop::tank_current() const {
  return exact_ ? exact_->tank_current() : averaged_->tank_current_amplitude();
}

}  // namespace tovane::sim
