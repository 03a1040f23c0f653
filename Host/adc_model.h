// VADC group 0 in time: the triggered queue conversion and the background scan.
//
// What it models:
//   * Queue source 0 of group 0 with one entry (QINR0: channel, refill,
//     source interrupt, wait for trigger). A rising edge on its trigger input
//     (QCTRL0.XTSEL/XTMODE, QMR0.ENTR) starts the conversion at once, or, if a
//     background conversion is running, when that one ends (wait-for-start:
//     the running conversion is never aborted). At the end the result goes
//     into the channel's result register (CHCTR.RESREG); with ENSI the source
//     event raises service request SEVNP (node 0: VADC0_G0_0, interrupt 18).
//     A refilling entry waits for the next trigger; a trigger that arrives
//     while the entry is still converting is lost.
//   * Background source (BRSSEL[0], BRSCTRL, BRSMR): the first trigger edge
//     loads the selected channels; they are converted one after another, the
//     highest channel number first, whenever the queue does not need the
//     converter; with autoscan (SCAN) the selection is loaded again after the
//     last one, and every later trigger edge reloads it (LDM = 0), so the scan
//     restarts after the conversion in progress.
//   * Each conversion samples its input at its own sampling instant through
//     the Sampler; background results are worked out when the firmware reads
//     a result register (the newest completed conversion as of that read), so
//     the scan costs nothing between reads.
//   * Conversion time, from the input class of the channel (CMS, STCS) and
//     the analog clock (GLOBCFG.DIVA): sample phase (2 + STCS) analog clocks,
//     then N + 2 analog clocks for N bits (post-calibration on), plus 2 module
//     clocks of synchronisation. With DIVA = 1 (40 MHz analog clock): 12-bit
//     34 core clocks (425 ns), 10-bit 30 (375 ns); the input is sampled at the
//     end of the sample phase, 4 core clocks after the start. These are the
//     model's figures for the settings of this firmware, not measurements.
//   * Result registers: RESULT (bits 15..0) as the Sampler gives it, channel
//     number in bits 24..20 and the valid flag in bit 31.
//
// What it does not model: the arbiter's slot timing (a request starts at
// once when the converter is free), group scan source, gating, limit checking,
// channel and result events, the result FIFO and the data-reduction / filter
// arithmetic (the Sampler delivers the capacitive-mode sample already on the
// filtered scale), calibration time, group 1, synchronised conversions.
#ifndef TOVANE_HOST_ADC_MODEL_H
#define TOVANE_HOST_ADC_MODEL_H

#include <array>
#include <cstdint>

#include "inline_function.h"
#include "kernel.h"

namespace tovane::host {

class AdcModel final : public TimedModel {
 public:
  // RESULT field of a conversion of `channel` whose input was sampled at t.
  // Called for every conversion: held in place (inline_function.h).
  using Sampler = InlineFunction<uint32_t(unsigned channel, Cycles t)>;

  // Trigger input 9 of the request sources: service request line 3 of CCU80.
  static constexpr unsigned kTriggerCcu80Sr3 = 9;

  explicit AdcModel(Sampler sampler);
  AdcModel(const AdcModel&) = delete;
  AdcModel& operator=(const AdcModel&) = delete;

  void run_events(Cycles now) override;

  // A rising edge on trigger input `input` at `now`.
  void trigger(unsigned input, Cycles now);

  // Brings every background result register up to `now` (a firmware read of
  // a result register does this for itself).
  void refresh();

  // Conversion time of `channel` and its sampling instant after the start,
  // in core clocks, as configured now.
  Cycles conversion_clocks(unsigned channel) const;
  Cycles sample_clocks(unsigned channel) const;

  uint64_t queue_conversions() const { return queue_conversions_; }
  uint64_t background_conversions() const { return background_conversions_; }
  Cycles last_queue_sample() const { return last_queue_sample_; }
  bool queue_busy() const { return queue_busy_; }

 private:
  struct BackgroundChannel {
    unsigned channel = 0;
    unsigned result = 0;
    Cycles clocks = 0;
    Cycles sample = 0;
  };
  struct Result {
    bool dirty = false;
    unsigned channel = 0;
    Cycles sampled = 0;
  };

  // Both figures of a channel from one reading of its input class: every
  // trigger of the queue asks for them.
  struct Timing {
    Cycles clocks, sample;
  };
  [[gnu::always_inline]] inline Timing timing(unsigned channel) const;

  // The queue conversion's next step: its sampling instant, then its end.
  void schedule_queue() { schedule(queue_busy_ ? (queue_sampled_ ? queue_end_ : queue_sample_at_) : kNever); }
  // The always_inline helpers run at every trigger or result read.
  [[gnu::always_inline]] inline bool module_on() const;
  [[gnu::always_inline]] inline bool source_listens(uint32_t ctrl, uint32_t mode, unsigned slot, unsigned input) const;
  void start_background(Cycles now);
  [[gnu::always_inline]] inline void catch_up(Cycles t);
  void complete(const BackgroundChannel& c, Cycles sampled);
  [[gnu::always_inline]] inline void update_result(unsigned r);
  void store(unsigned r, unsigned channel, uint32_t value);
  void watch_result(unsigned r);

  Sampler sampler_;

  // Queue entry as written to QINR0.
  bool entry_valid_ = false;
  uint32_t entry_ = 0;
  bool queue_busy_ = false;
  bool queue_sampled_ = false;
  Cycles queue_sample_at_ = 0;
  Cycles queue_end_ = 0;
  uint32_t queue_value_ = 0;
  Cycles last_queue_sample_ = 0;

  // Background scan: conversions start back to back at bg_next_, except in
  // [hold_from_, hold_until_) while the queue has the converter.
  bool bg_active_ = false;
  bool bg_autoscan_ = false;
  std::array<BackgroundChannel, 8> bg_{};
  unsigned bg_count_ = 0;
  unsigned bg_pos_ = 0;
  Cycles bg_next_ = 0;
  Cycles bg_round_ = 0;
  bool holding_ = false;
  bool reload_after_hold_ = false;
  Cycles hold_from_ = 0;
  Cycles hold_until_ = 0;

  std::array<Result, 16> results_{};
  uint32_t watched_ = 0;

  uint64_t queue_conversions_ = 0;
  uint64_t background_conversions_ = 0;
};

}  // namespace tovane::host

#endif
