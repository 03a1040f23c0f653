#include "adc_model.h"

#include <algorithm>

#include "bus.h"
#include "interrupts.h"
#include "xmc4200.h"

namespace tovane::host {

namespace {
// Register fields the model reads.
constexpr uint32_t kModeEntr = 1u << 2;        // QMR0 / BRSMR: external trigger enabled
constexpr uint32_t kModeScan = 1u << 4;        // BRSMR.SCAN: autoscan
constexpr uint32_t kEntryRefill = 1u << 5;     // QINR0.RF
constexpr uint32_t kEntryEnsi = 1u << 6;       // QINR0.ENSI
constexpr uint32_t kEntryExtr = 1u << 7;       // QINR0.EXTR
constexpr unsigned kSlotQueue = 0;             // ARBPR.ASEN0
constexpr unsigned kSlotBackground = 2;        // ARBPR.ASEN2
constexpr uint32_t kResultValid = 1u << 31;    // RES.VF
constexpr int kGroup0Node0Irq = VADC0_G0_0_IRQn;  // service request nodes 0..3: 18..21
}  // namespace

AdcModel::AdcModel(Sampler sampler) : sampler_(std::move(sampler)) {
  bus().on_write(&VADC_G0->QINR0, [this](uint32_t v) {
    entry_ = v;
    entry_valid_ = true;
  });
}

bool AdcModel::module_on() const {
  return (VADC->CLC.raw() & 2u) == 0 && (VADC_G0->ARBCFG.raw() & 3u) == 3u;
}

bool AdcModel::source_listens(uint32_t ctrl, uint32_t mode, unsigned slot, unsigned input) const {
  const bool rising = ((ctrl >> 13) & 3u) == 2u || ((ctrl >> 13) & 3u) == 3u;
  return module_on() && (VADC_G0->ARBPR.raw() & (1u << (24 + slot))) != 0 && (mode & 3u) != 0 &&
         (mode & kModeEntr) != 0 && ((ctrl >> 8) & 0xFu) == input && rising;
}

AdcModel::Timing AdcModel::timing(unsigned channel) const {
  const uint32_t chctr = VADC_G0->CHCTR[channel & 7u].raw();
  const unsigned cls = chctr & 3u;
  const uint32_t iclass = cls < 2 ? VADC_G0->ICLASS[cls].raw() : VADC->GLOBICLASS[cls - 2].raw();
  const unsigned cms = (iclass >> 8) & 7u;
  const Cycles bits = cms == 1 || cms == 5 ? 10 : cms == 2 ? 8 : 12;
  const Cycles analog = std::max<Cycles>(2u, (VADC->GLOBCFG.raw() & 0x1Fu) + 1u);
  const Cycles sample = (2u + (iclass & 0x1Fu)) * analog;
  return Timing{sample + (bits + 2u) * analog + 2u, sample};
}

Cycles AdcModel::conversion_clocks(unsigned channel) const { return timing(channel).clocks; }

Cycles AdcModel::sample_clocks(unsigned channel) const { return timing(channel).sample; }

void AdcModel::watch_result(unsigned r) {
  if (watched_ & (1u << r)) return;
  watched_ |= 1u << r;
  bus().on_read(&VADC_G0->RES[r], [this, r] {
    catch_up(kernel().now());
    update_result(r);
  });
}

void AdcModel::start_background(Cycles now) {
  const uint32_t select = VADC->BRSSEL[0].raw() & 0xFFu;
  bg_count_ = 0;
  bg_round_ = 0;
  for (int ch = 7; ch >= 0; --ch) {  // highest channel number first
    if (!(select & (1u << ch))) continue;
    BackgroundChannel& c = bg_[bg_count_++];
    c.channel = static_cast<unsigned>(ch);
    c.result = (VADC_G0->CHCTR[ch].raw() >> 16) & 0xFu;
    const Timing t = timing(c.channel);
    c.clocks = t.clocks;
    c.sample = t.sample;
    bg_round_ += c.clocks;
    watch_result(c.result);
  }
  if (bg_count_ == 0) return;
  bg_active_ = true;
  bg_autoscan_ = (VADC->BRSMR.raw() & kModeScan) != 0;
  bg_pos_ = 0;
  bg_next_ = now;
}

void AdcModel::trigger(unsigned input, Cycles now) {
  catch_up(now);
  const bool queue = !queue_busy_ && entry_valid_ && (entry_ & kEntryExtr) &&
                     source_listens(VADC_G0->QCTRL0.raw(), VADC_G0->QMR0.raw(), kSlotQueue, input);
  const bool background = source_listens(VADC->BRSCTRL.raw(), VADC->BRSMR.raw(), kSlotBackground, input);
  if (!queue && !background) return;

  // The converter is free at `now` unless a background conversion started
  // before it; a conversion due to start exactly now yields to the queue.
  Cycles free_at = now;
  if (bg_active_ && bg_next_ < now) free_at = bg_next_ + bg_[bg_pos_].clocks;

  if (background) {
    if (!bg_active_) {
      start_background(now);
    } else {
      reload_after_hold_ = true;
    }
  }
  Cycles queue_clocks = 0;
  if (queue) {
    const unsigned channel = entry_ & 0x1Fu;
    const Timing t = timing(channel);
    queue_clocks = t.clocks;
    queue_busy_ = true;
    queue_sampled_ = false;
    queue_sample_at_ = free_at + t.sample;
    queue_end_ = free_at + queue_clocks;
    schedule_queue();
  }
  // The queue's turn (or, for a reload alone, the end of the conversion in
  // progress) is where the background scan pauses and restarts.
  if (bg_active_ && (queue || !holding_)) {
    holding_ = true;
    hold_from_ = free_at;
    hold_until_ = free_at + queue_clocks;
  }
}

void AdcModel::catch_up(Cycles t) {
  while (bg_active_) {
    if (holding_ && bg_next_ >= hold_from_) {
      if (hold_until_ > t) return;  // the queue has the converter
      bg_next_ = std::max(bg_next_, hold_until_);
      holding_ = false;
      if (reload_after_hold_) {
        reload_after_hold_ = false;
        bg_pos_ = 0;
      }
      continue;
    }
    // Whole rounds in between leave nothing but their last results: skip all
    // but the last round before the limit (a round from any channel on is
    // every channel once, in the same time).
    const Cycles limit = holding_ ? std::min(t, hold_from_) : t;
    if (bg_autoscan_ && limit > bg_next_ + 2u * bg_round_) {
      const Cycles rounds = (limit - bg_next_) / bg_round_ - 1u;
      bg_next_ += rounds * bg_round_;
      background_conversions_ += rounds * bg_count_;
    }
    // Conversion after conversion up to t or into the hold (the skip above
    // cannot skip again before either: the limit stays, the scan only moves).
    const Cycles stop = holding_ ? hold_from_ : kNever;
    for (;;) {
      const BackgroundChannel& c = bg_[bg_pos_];
      if (bg_next_ + c.clocks > t) return;
      complete(c, bg_next_ + c.sample);
      bg_next_ += c.clocks;
      if (++bg_pos_ == bg_count_) {
        bg_pos_ = 0;
        if (!bg_autoscan_) {
          bg_active_ = false;
          break;
        }
      }
      if (bg_next_ >= stop) break;
    }
  }
}

void AdcModel::complete(const BackgroundChannel& c, Cycles sampled) {
  Result& r = results_[c.result];
  r.dirty = true;
  r.channel = c.channel;
  r.sampled = sampled;
  ++background_conversions_;
}

void AdcModel::update_result(unsigned r) {
  Result& res = results_[r];
  if (!res.dirty) return;
  res.dirty = false;
  store(r, res.channel, sampler_(res.channel, res.sampled));
}

void AdcModel::store(unsigned r, unsigned channel, uint32_t value) {
  VADC_G0->RES[r].set_raw((value & 0xFFFFu) | ((channel & 0x1Fu) << 20) | kResultValid);
}

void AdcModel::refresh() {
  catch_up(kernel().now());
  for (unsigned r = 0; r < results_.size(); ++r) update_result(r);
}

void AdcModel::run_events(Cycles now) {
  if (!queue_busy_) return;
  const unsigned channel = entry_ & 0x1Fu;
  if (!queue_sampled_) {
    if (now < queue_sample_at_) return;
    queue_sampled_ = true;
    last_queue_sample_ = now;
    queue_value_ = sampler_(channel, now);
    schedule_queue();
  }
  if (now < queue_end_) return;
  queue_busy_ = false;
  schedule_queue();
  ++queue_conversions_;
  store((VADC_G0->CHCTR[channel & 7u].raw() >> 16) & 0xFu, channel, queue_value_);
  if (!(entry_ & kEntryRefill)) entry_valid_ = false;
  if (entry_ & kEntryEnsi) {
    VADC_G0->SEFLAG.set_raw(VADC_G0->SEFLAG.raw() | 1u);
    interrupts().raise(kGroup0Node0Irq + static_cast<int>(VADC_G0->SEVNP.raw() & 3u));
  }
}

}  // namespace tovane::host
