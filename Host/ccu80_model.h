// CCU80 (four timer slices), HRPWM0 channel 0 and the power-stage pins of
// PORT0, in time.
//
// What it models:
//   * Each slice counts 0 .. PR at one count per core clock (the CCU clock is
//     the 80 MHz core clock, prescaler 1): a period lasts PR + 1 clocks. At the
//     end of a period a slice whose transfer was requested through GCSS (SnSE)
//     copies PRS, CR1S, CR2S into PR, CR1, CR2; slice 0's transfer also copies
//     HRPWM0_HRC0 SDCR/SDCF into DCR/DCF when the channel links its dead-time
//     transfer to slice 0 (GC.DSTC).
//   * Global start: a rising edge of SCU_GENERAL->CCUCON.GSC80 starts every
//     slice that is out of idle (GIDLC), with the prescaler running, whose
//     event 0 is input H on the rising edge (INS) and starts the timer (CMC);
//     TC.STRM clears the timer, TC.CLST performs a pending transfer first.
//   * Compare states: symmetric (CHC.ASE = 0) active from CR1 to the period
//     end; asymmetric set at CR1 and cleared at CR2 (CR1 = CR2: cleared; a
//     compare beyond PR never matches, so the state carries over).
//   * A compare-1 match counting up of a slice with INTE.CMU1E sets its INTS
//     flag and pulses the service request line chosen by SRS.CM1SR (slice 3,
//     line 3: the ADC trigger).
//   * HRPWM0 channel 0: of slice 0's compare state, the in-phase output (the
//     second-half bridge gate) is on from CR1 + DCR to the period end, the
//     opposite one (first-half gate) from DCF to CR1. Both are low while
//     slice 0 is not running.
//   * Pins P0.0 .. P0.6 from IOCR0/IOCR4/OUT: PCn 0x10 drives the OUT bit, a
//     push-pull alternate output follows its timer signal when the board
//     connects it (table below), every other code reads low (the gate drivers
//     pull their inputs down, so an input or released open-drain pin is low).
//
// Board assumptions (which pin drives which transistor is the board's):
//   P0.5 alt 4: first-half gate, the high-side transistor
//   P0.2 alt 4: second-half gate, the low-side transistor
//   P0.4, P0.3 alt 3: slice 1 output (rectifier SR1, two parallel devices)
//   P0.1, P0.0 alt 3: slice 2 output (rectifier SR2)
//   P0.6 alt 3: slice 3 output 0 (passive level from PSL)
//
// What it does not model: other counting modes (centre-aligned, single shot),
// the prescaler and dither, capture, traps, multi-channel mode, the slices'
// own dead-time generators, the high-resolution placement, software start
// (TCSET) and the timer register, HRPWM channel 1 and the comparators.
//
// Observers: a closed loop that integrates a plant along the pins registers a
// change listener. It is called with the time of a change before the change
// takes effect (a period end, the global start, a stop, a write to PORT0 that
// changes the configuration of the power-stage pins P0.0 .. P0.6; writes for
// the port's other pins are no change), so the plant can be caught up with
// the signals and pins still in force.
//
// Cost: the signals are kept as a table of edges for the current periods, so
// a plant segment costs a table step, not an evaluation of every slice; a
// period that repeats the last one (same compare values, phase and carried
// state) moves the table in time instead of building it again. Pin levels
// are tabulated per pin configuration for every combination of the signals,
// and per table the next edge at which the asked pins change, so a segment
// costs a short walk from the last edge asked for.
// PSL and CHC are taken when the table is built (after a period end or a
// write to them): a model-side set_raw() of them takes effect at the next
// period end. INTE is taken when the firmware writes it (and when the model
// is made); a model-side set_raw() of INTE is not seen.
#ifndef TOVANE_HOST_CCU80_MODEL_H
#define TOVANE_HOST_CCU80_MODEL_H

#include <array>
#include <cstdint>

#include "inline_function.h"
#include "kernel.h"

namespace tovane::host {

// Timer signals of the PWM unit, one bit each.
enum PwmSignal : uint32_t {
  kBridgeFirstHalf = 1u << 0,   // HRPWM0 ch0 output opposite to slice 0's state
  kBridgeSecondHalf = 1u << 1,  // HRPWM0 ch0 output in phase with slice 0's state
  kSlice1Out = 1u << 2,         // slice 1 output 0 (SR1)
  kSlice2Out = 1u << 3,         // slice 2 output 0 (SR2)
  kSlice3Out = 1u << 4,         // slice 3 output 0 (P0.6)
  kPwmSignalCount = 5,
};

// Pin bits of PORT0 as the board uses them (bit n = P0.n).
constexpr uint32_t kPinHighGate = 1u << 5;
constexpr uint32_t kPinLowGate = 1u << 2;
constexpr uint32_t kPinsSr1 = (1u << 4) | (1u << 3);
constexpr uint32_t kPinsSr2 = (1u << 1) | (1u << 0);
constexpr uint32_t kPinAdcMark = 1u << 6;

class Ccu80Model final : public TimedModel {
 public:
  // Called at every period end and match: held in place (inline_function.h).
  using ChangeListener = InlineFunction<void(Cycles)>;
  using ServiceRequestListener = InlineFunction<void(unsigned line, Cycles)>;

  Ccu80Model();  // watches its registers and PORT0 through the bus
  Ccu80Model(const Ccu80Model&) = delete;
  Ccu80Model& operator=(const Ccu80Model&) = delete;

  void run_events(Cycles now) override;

  void set_change_listener(ChangeListener listener) { change_listener_ = std::move(listener); }
  void set_service_request_listener(ServiceRequestListener listener) { sr_listener_ = std::move(listener); }
  // The pins a change listener follows through period ends (default all):
  // while none of them is connected to a timer signal, a period end is not
  // announced (it changes none of them); pin configuration changes, starts
  // and stops always are.
  void set_period_end_pins(uint32_t pins) { period_end_pins_ = pins; }
  // The PORT0 pins that follow a timer signal in the configuration in force.
  uint32_t following_pins() const { return following_; }

  // Timer signals (PwmSignal bits) at time t, which lies in the current
  // period of every running slice (from the last change up to the next).
  uint32_t signals_at(Cycles t) const;
  // The first instant after t at which a timer signal may change, or kNever.
  Cycles next_signal_change(Cycles t) const;
  // PORT0 pin levels (bit n = P0.n) for the given timer signals, with the pin
  // configuration in force (as of the last change notification).
  uint32_t pin_levels(uint32_t signals) const { return levels_[signals & (levels_.size() - 1u)]; }
  uint32_t pins_at(Cycles t) const { return following_ == 0 ? levels_[0] : pin_levels(signals_at(t)); }
  // The first instant after t at which one of `pins` may change its level
  // (at the latest the end of the current period), or kNever while none of
  // them follows a timer signal.
  Cycles next_pin_change(Cycles t, uint32_t pins) const;
  // Both at once: the levels of `pins` at t (pins_at(t) & pins) and the
  // first instant after t at which one of them may change.
  struct PinSpan {
    uint32_t levels;
    Cycles until;
  };
  // Inline where the table in force answers at once (every plant segment
  // but the first of a period asks there); the rest in pin_span_built().
  PinSpan pin_span(Cycles t, uint32_t pins) const {
    if (pins == table_.change_pins && t >= window_start_ && t < fast_end_) return span_from_cursor(t, pins);
    return pin_span_built(t, pins);
  }

  // The edge table in force, built if need be: its window (kNever, kNever
  // without one) and a number that changes whenever its signals or pin levels
  // do, but not when a repeating period only moves it in time; a table kept
  // from earlier periods comes back with its own number. What a walk of the
  // table gives relative to the window's start is the same for one number.
  struct TableWindow {
    uint64_t table;
    Cycles from, to;
  };
  TableWindow table_window() const;

  bool running(unsigned slice) const { return slices_[slice].running; }
  Cycles period_start(unsigned slice) const { return slices_[slice].start; }
  uint64_t periods(unsigned slice) const { return slices_[slice].periods; }

 private:
  struct Slice {
    bool running = false;
    bool idle = true;
    bool state_at_start = false;  // asymmetric compare state carried into this period
    bool compare_fired = false;   // service request of this period already raised
    Cycles start = 0;
    uint32_t pr = 0, cr1 = 0, cr2 = 0;
    uint64_t periods = 0;
    // Worked out by timed() whenever one of the fields above changes: asked
    // at every event, they change only at a period end, start, stop or match.
    Cycles end = kNever;         // of the current period, kNever while stopped
    Cycles compare_at = kNever;  // the compare match still to come this period (with a request)
  };

  void notify(Cycles now) const;
  void global_start(Cycles now);
  void start_slice(unsigned n, Cycles now);
  void transfer(unsigned n);
  bool asymmetric(unsigned n) const;
  // The always_inline ones run at every period end or compare event.
  [[gnu::always_inline]] inline bool state_at(unsigned n, uint32_t count) const;
  uint32_t slice_signal(unsigned n, uint32_t count) const;
  [[gnu::always_inline]] static inline void timed(Slice& s);
  void set_compare_request(unsigned n, uint32_t inte);
  // After any change of a slice (start, stop, period end) with `slices_changed`.
  [[gnu::always_inline]] inline void reschedule(bool slices_changed);

  // Pin configuration: pins driven high, and the pins following each signal.
  struct PinConfig {
    uint32_t high = 0;
    std::array<uint32_t, kPwmSignalCount> following{};
    bool operator==(const PinConfig&) const = default;
  };
  using PinKey = std::array<uint32_t, 3>;  // the PORT0 bits the configuration comes from
  PinConfig pin_config() const;
  void latch_pins();
  void tabulate_pins();
  // The PORT0 bits as they are now; a write that leaves them as latched in
  // pin_key_ changes nothing (the firmware writes the port at every tick).
  [[gnu::always_inline]] static inline PinKey pin_key();
  void repin(Cycles now);  // with pin_key() != pin_key_

  // Timer signals edge by edge over the window in which every running slice
  // is in its current period (signals_at and next_signal_change are asked
  // for every plant segment); built on demand, dropped by any slice change.
  struct Edge {
    Cycles at;         // after the window's start
    uint32_t signals;  // from `at` on
  };
  static constexpr unsigned kMaxEdges = 16;
  using EdgeKey = std::array<uint64_t, 4 * 2 + 1>;
  // A table with what is worked out from it for the pin configuration in
  // force: the pin levels from each edge on, and for the pins last asked the
  // edge index of their next change.
  struct EdgeTable {
    EdgeKey key{};
    unsigned count = 0;  // no table: none of the slices runs
    uint64_t number = 0;
    std::array<Edge, kMaxEdges> edges{};
    bool levels_valid = false;
    bool changes_valid = false;
    uint32_t change_pins = 0;
    std::array<uint32_t, kMaxEdges> levels{};
    std::array<uint8_t, kMaxEdges> next_change{};
  };
  // The controller moves the switching period by a count or two at a control
  // tick and back a few periods later: the tables of the last few keys are
  // kept, so a period that comes back costs no build. Least recently used out.
  static constexpr unsigned kKeptTables = 4;
  void build_edges() const;
  void build_table(Cycles from, Cycles to) const;
  [[gnu::always_inline]] inline EdgeKey edge_key(Cycles from) const;
  void keep_table() const;  // the table in force among the kept ones
  void new_table_number() const { table_.number = ++last_table_number_; }
  void drop_kept_tables() const;                  // their levels are of another pin configuration
  uint32_t count_at(unsigned n, Cycles t) const;  // slice n's timer at t
  uint32_t signals_direct(Cycles t) const;
  Cycles next_change_direct(Cycles t) const;

  std::array<Slice, 4> slices_{};
  uint32_t dcr_ = 0, dcf_ = 0;
  bool prescaler_running_ = false;
  uint32_t ccucon_ = 0;
  uint32_t compare_requests_ = 0;                         // INTE.CMU1E of each slice, as written
  Cycles period_end_ = kNever;                            // the running slices' first period end
  PinConfig pins_;                                        // in force (as of the last change notification)
  uint32_t following_ = 0;                                // of pins_
  std::array<uint32_t, 1u << kPwmSignalCount> levels_{};  // of pins_, by signals
  PinKey pin_key_{};
  mutable EdgeTable table_;  // in force
  mutable unsigned edge_cursor_ = 0;
  mutable bool edges_valid_ = false;
  mutable Cycles window_start_ = 0, window_end_ = 0;
  // pin_span() answers inline for t in [window_start_, fast_end_) and the
  // pins of table_.change_pins: set where the table, its levels and changes
  // for those pins are worked out (pins following a timer signal), back to 0
  // by anything that changes them (drop_edges(), build_edges(),
  // drop_edge_levels()), so one comparison stands for all of that.
  mutable Cycles fast_end_ = 0;
  void drop_edges() const {
    edges_valid_ = false;
    fast_end_ = 0;
    keyed_ = false;
  }
  // Whether the key of the table in force holds while every running slice
  // starts at the window's start and the flags of key_flag_bits() stay as
  // they were (keyed_bits_): set where a table is keyed with the slices
  // started together, dropped by a transfer or a start or stop (the edge
  // values and the running slices). A period end that restarts them all
  // together with nothing transferred then moves the table in time without
  // working out the key. The flags are looked at each time, as a
  // model-side set_raw() of PSL or CHC is taken at the next period end.
  mutable bool keyed_ = false;
  mutable uint32_t keyed_bits_ = 0;
  uint32_t key_flag_bits() const;  // CHC.ASE, PSL and the carried state of each slice
  mutable uint64_t last_table_number_ = 0;
  mutable std::array<EdgeTable, kKeptTables> kept_{};     // count 0: a free place
  mutable std::array<uint64_t, kKeptTables> kept_use_{};  // when each was last in force
  mutable uint64_t table_uses_ = 0;
  void drop_edge_levels() const {
    fast_end_ = 0;
    table_.levels_valid = false;
    new_table_number();
  }
  void tabulate_changes(uint32_t pins) const;
  PinSpan pin_span_built(Cycles t, uint32_t pins) const;
  // With the table, its levels and changes for `pins` in force and t in its window.
  PinSpan span_from_cursor(Cycles t, uint32_t pins) const {
    const Cycles offset = t - window_start_;
    // A segment mostly starts where the last one ended, at the change its
    // span gave (the edges lie at distinct instants): no walk to it.
    unsigned k = table_.next_change[edge_cursor_];
    if (table_.edges[k].at != offset) {
      k = edge_cursor_;
      if (table_.edges[k].at > offset) k = 0;
      while (k + 1 < table_.count && table_.edges[k + 1].at <= offset) ++k;
    }
    edge_cursor_ = k;
    return PinSpan{table_.levels[k] & pins, window_start_ + table_.edges[table_.next_change[k]].at};
  }
  ChangeListener change_listener_;
  ServiceRequestListener sr_listener_;
  uint32_t period_end_pins_ = ~0u;
};

}  // namespace tovane::host

#endif
