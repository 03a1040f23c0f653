#include "ccu80_model.h"

#include <algorithm>
#include <utility>

#include "bus.h"
#include "xmc4200.h"

namespace tovane::host {

namespace {
CCU8_CC8_TypeDef* slice_regs(unsigned n) {
  static CCU8_CC8_TypeDef* const regs[4] = {CCU80_CC80, CCU80_CC81, CCU80_CC82, CCU80_CC83};
  return regs[n];
}

// The PORT0 bits that decide the power-stage pins: OUT of P0.0..P0.6 and the
// IOCR code fields of those pins.
constexpr uint32_t kOutPins = 0x7Fu;
constexpr uint32_t kIocr0Pins = 0xF8F8F8F8u;
constexpr uint32_t kIocr4Pins = 0x00F8F8F8u;

// Register fields the model reads.
constexpr uint32_t kInsEv0InputH = 7u;     // INS.EV0IS: input H, the global start signal
constexpr uint32_t kInsEv0Rising = 1u;     // INS.EV0EM
constexpr uint32_t kCmcStartByEv0 = 1u;    // CMC.STRTS
constexpr uint32_t kTcClst = 1u << 2;      // TC.CLST: transfer when the start clears the timer
constexpr uint32_t kTcStrm = 1u << 10;     // TC.STRM: start clears the timer
constexpr uint32_t kChcAse = 1u;           // CHC.ASE: asymmetric compare
constexpr uint32_t kInteCmu1 = 1u << 2;    // INTE.CMU1E, and the same flag in INTS
constexpr uint32_t kGidlcSprb = 1u << 8;   // GIDLC.SPRB: prescaler run
constexpr uint32_t kGscGsc80 = 1u << 8;    // SCU CCUCON.GSC80
constexpr uint32_t kHrcGcDstc = 1u << 12;  // HRC GC.DSTC: dead-time transfer follows slice 0

uint32_t field16(uint32_t v) { return v & 0xFFFFu; }
}  // namespace

// Only a compare match that raises a service request is an event of its own
// (the compare flags of the other slices are not modelled); a compare value
// beyond the period never matches.
void Ccu80Model::timed(Slice& s) {
  s.end = s.running ? s.start + s.pr + 1u : kNever;
  s.compare_at = s.running && !s.compare_fired && s.cr1 <= s.pr ? s.start + s.cr1 : kNever;
}

Ccu80Model::PinKey Ccu80Model::pin_key() {
  return {PORT0->OUT.raw() & kOutPins, PORT0->IOCR0.raw() & kIocr0Pins, PORT0->IOCR4.raw() & kIocr4Pins};
}

Ccu80Model::Ccu80Model() {
  Bus& b = bus();
  b.on_write(&SCU_GENERAL->CCUCON, [this](uint32_t v) {
    const bool rising = (v & kGscGsc80) != 0 && (ccucon_ & kGscGsc80) == 0;
    ccucon_ = v;
    if (rising) global_start(kernel().now());
  });
  b.on_write(&CCU80->GIDLC, [this](uint32_t v) {
    for (unsigned n = 0; n < 4; ++n) {
      if (v & (1u << n)) slices_[n].idle = false;
    }
    if (v & kGidlcSprb) prescaler_running_ = true;
    uint32_t gstat = prescaler_running_ ? kGidlcSprb : 0u;
    for (unsigned n = 0; n < 4; ++n) gstat |= slices_[n].idle ? 1u << n : 0u;
    CCU80->GSTAT.set_raw(gstat);
  });
  b.on_write(&CCU80->GIDLS, [this](uint32_t v) {
    const Cycles now = kernel().now();
    notify(now);
    for (unsigned n = 0; n < 4; ++n) {
      if (v & (1u << n)) {
        slices_[n].idle = true;
        slices_[n].running = false;
        timed(slices_[n]);
      }
    }
    drop_edges();
    CCU80->GSTAT.set_raw(CCU80->GSTAT.raw() | (v & 0xFu));
    reschedule(true);
  });
  b.on_write(&CCU80->GCSS, [](uint32_t v) { CCU80->GCST.set_raw(CCU80->GCST.raw() | (v & 0xFFFFu)); });
  b.on_write(&CCU80->GCSC, [](uint32_t v) { CCU80->GCST.set_raw(CCU80->GCST.raw() & ~(v & 0xFFFFu)); });
  for (const void* cell : {static_cast<const void*>(&PORT0->OUT), static_cast<const void*>(&PORT0->IOCR0),
                           static_cast<const void*>(&PORT0->IOCR4)}) {
    b.on_write(cell, [this](uint32_t) {
      if (pin_key() != pin_key_) repin(kernel().now());  // else a write for another pin of the port
    });
  }
  // The signals follow these registers, which the firmware writes at
  // initialisation only; a write drops the edge table all the same.
  for (unsigned n = 0; n < 4; ++n) {
    b.on_write(&slice_regs(n)->PSL, [this](uint32_t) { drop_edges(); });
    b.on_write(&slice_regs(n)->CHC, [this](uint32_t) { drop_edges(); });
    b.on_write(&slice_regs(n)->INTE, [this, n](uint32_t v) { set_compare_request(n, v); });
    set_compare_request(n, slice_regs(n)->INTE.raw());
  }
  latch_pins();
  // A model made after the firmware configured the slices starts idle like
  // the chip at reset; the global start brings it in step.
  CCU80->GSTAT.set_raw(0xFu);
}

void Ccu80Model::notify(Cycles now) const {
  if (change_listener_) change_listener_(now);
}

bool Ccu80Model::asymmetric(unsigned n) const { return (slice_regs(n)->CHC.raw() & kChcAse) != 0; }

void Ccu80Model::global_start(Cycles now) {
  notify(now);
  drop_edges();
  for (unsigned n = 0; n < 4; ++n) start_slice(n, now);
  reschedule(true);
}

void Ccu80Model::start_slice(unsigned n, Cycles now) {
  Slice& s = slices_[n];
  const CCU8_CC8_TypeDef* r = slice_regs(n);
  const uint32_t ins = r->INS.raw();
  const bool started_by_h =
      (ins & 0xFu) == kInsEv0InputH && ((ins >> 16) & 3u) == kInsEv0Rising && (r->CMC.raw() & 3u) == kCmcStartByEv0;
  if (s.idle || !prescaler_running_ || !started_by_h) return;
  const uint32_t tc = r->TC.raw();
  if (s.running && (tc & kTcStrm) == 0) return;  // already counting, not cleared by the start
  if ((tc & kTcClst) && (CCU80->GCST.raw() & (1u << (4 * n)))) transfer(n);
  s.running = true;
  s.start = now;
  s.compare_fired = false;
  s.state_at_start = false;
  timed(s);
}

void Ccu80Model::transfer(unsigned n) {
  keyed_ = false;
  Slice& s = slices_[n];
  CCU8_CC8_TypeDef* r = slice_regs(n);
  s.pr = field16(r->PRS.raw());
  s.cr1 = field16(r->CR1S.raw());
  s.cr2 = field16(r->CR2S.raw());
  r->PR.set_raw(s.pr);
  r->CR1.set_raw(s.cr1);
  r->CR2.set_raw(s.cr2);
  CCU80->GCST.set_raw(CCU80->GCST.raw() & ~(1u << (4 * n)));
  if (n == 0 && (HRPWM0_HRC0->GC.raw() & kHrcGcDstc)) {
    dcr_ = field16(HRPWM0_HRC0->SDCR.raw());
    dcf_ = field16(HRPWM0_HRC0->SDCF.raw());
    HRPWM0_HRC0->DCR.set_raw(dcr_);
    HRPWM0_HRC0->DCF.set_raw(dcf_);
  }
}

bool Ccu80Model::state_at(unsigned n, uint32_t count) const {
  const Slice& s = slices_[n];
  const bool set = s.cr1 <= count;  // count never exceeds PR
  if (!asymmetric(n)) return set;
  const bool cleared = s.cr2 <= count;
  if (set && cleared) return s.cr1 > s.cr2;  // the later match wins; a tie clears
  if (set) return true;
  if (cleared) return false;
  return s.state_at_start;
}

uint32_t Ccu80Model::slice_signal(unsigned n, uint32_t count) const {
  const Slice& s = slices_[n];
  if (n == 0) {
    if (!s.running) return 0u;
    uint32_t out = 0;
    if (count >= dcf_ && count < s.cr1) out |= kBridgeFirstHalf;
    if (count >= s.cr1 + dcr_) out |= kBridgeSecondHalf;
    return out;
  }
  const bool active = s.running && state_at(n, count);
  const bool passive_high = (slice_regs(n)->PSL.raw() & 1u) != 0;
  return (active != passive_high) ? 1u << (n + 1) : 0u;  // kSlice1Out, kSlice2Out, kSlice3Out
}

uint32_t Ccu80Model::signals_at(Cycles t) const {
  if (!edges_valid_) build_edges();
  if (table_.count == 0 || t < window_start_ || t > window_end_) return signals_direct(t);
  const Cycles offset = t - window_start_;
  unsigned k = edge_cursor_;
  if (table_.edges[k].at > offset) k = 0;
  while (k + 1 < table_.count && table_.edges[k + 1].at <= offset) ++k;
  edge_cursor_ = k;
  return table_.edges[k].signals;
}

Cycles Ccu80Model::next_signal_change(Cycles t) const {
  if (!edges_valid_) build_edges();
  if (table_.count == 0 || t < window_start_ || t >= window_end_) return next_change_direct(t);
  const Cycles offset = t - window_start_;
  unsigned k = edge_cursor_;
  if (table_.edges[k].at > offset) k = 0;
  while (table_.edges[k].at <= offset) ++k;  // the last edge is the window end, after t
  edge_cursor_ = k - 1;
  return window_start_ + table_.edges[k].at;
}

// Asked at every table build: the slices' registers named one by one (fixed
// cells) rather than through slice_regs().
uint32_t Ccu80Model::key_flag_bits() const {
  const auto flags = [this](const CCU8_CC8_TypeDef* r, unsigned n) {
    return ((r->CHC.raw() & kChcAse) | (r->PSL.raw() & 1u) << 1 | (slices_[n].state_at_start ? 4u : 0u)) << (3 * n);
  };
  return flags(CCU80_CC80, 0) | flags(CCU80_CC81, 1) | flags(CCU80_CC82, 2) | flags(CCU80_CC83, 3);
}

// The window runs from the latest period start of the running slices to the
// earliest period end; every signal edge in it, with the signals from there
// on. Any change of a slice (period end, start, stop) drops the table.
void Ccu80Model::build_edges() const {
  edges_valid_ = true;
  fast_end_ = 0;
  edge_cursor_ = 0;
  Cycles from = 0, to = kNever, earliest = kNever;
  for (const Slice& s : slices_) {
    if (!s.running) continue;
    from = std::max(from, s.start);
    earliest = std::min(earliest, s.start);
    to = std::min(to, s.start + s.pr + 1u);
  }
  if (to == kNever || to <= from) {
    keep_table();
    table_.count = 0;
    drop_edge_levels();
    return;
  }
  // Period after period the slices usually repeat themselves: the same
  // compare values, the same phase, the same carried state. Then the table
  // is the last one moved in time: its edges lie where they lay from the
  // window's start.
  window_start_ = from;
  window_end_ = to;
  // Same signals edge by edge: the levels hold.
  const uint32_t key_bits = key_flag_bits();
  if (keyed_ && key_bits == keyed_bits_ && earliest == from && table_.count > 0) return;
  const EdgeKey key = edge_key(from);
  keyed_ = earliest == from;
  keyed_bits_ = key_bits;
  if (table_.count > 0 && key == table_.key) return;
  for (unsigned i = 0; i < kKeptTables; ++i) {
    if (kept_[i].count > 0 && kept_[i].key == key) {
      std::swap(table_, kept_[i]);  // the one in force takes its place, as just used
      kept_use_[i] = ++table_uses_;
      return;
    }
  }
  keep_table();
  table_.key = key;
  build_table(from, to);
}

// The table in force (none kept has its key) goes to a free place or where
// the least recently used one was.
void Ccu80Model::keep_table() const {
  if (table_.count == 0) return;
  unsigned oldest = 0;
  for (unsigned i = 1; i < kKeptTables; ++i) {
    if (kept_use_[i] < kept_use_[oldest]) oldest = i;
  }
  kept_[oldest] = table_;
  kept_use_[oldest] = ++table_uses_;
}

void Ccu80Model::drop_kept_tables() const {
  for (EdgeTable& t : kept_) t.count = 0;
  kept_use_ = {};
}

void Ccu80Model::build_table(Cycles from, Cycles to) const {
  drop_edge_levels();
  table_.changes_valid = false;
  table_.count = 0;
  // The same instants as next_change_direct() offers, inside the window,
  // sorted by insertion (a handful), each once, with the slices whose own
  // signal may change there: only those are evaluated again.
  std::array<Cycles, kMaxEdges> at{};
  std::array<uint32_t, kMaxEdges> owners{};
  unsigned count = 0;
  at[count++] = from;
  at[count++] = to;
  for (unsigned n = 0; n < 4; ++n) {
    const Slice& s = slices_[n];
    if (!s.running) continue;
    const Cycles instants[4] = {s.start + s.cr1, n == 0 ? s.start + s.cr1 + dcr_ : s.start + s.cr2,
                                n == 0 ? s.start + dcf_ : s.start + s.pr + 1u, s.start + s.pr + 1u};
    for (Cycles e : instants) {
      if (e <= from || e > to) continue;
      unsigned k = count;
      while (at[k - 1] > e) --k;
      if (at[k - 1] == e) {
        owners[k - 1] |= 1u << n;
        continue;
      }
      for (unsigned m = count; m > k; --m) {
        at[m] = at[m - 1];
        owners[m] = owners[m - 1];
      }
      at[k] = e;
      owners[k] = 1u << n;
      ++count;
    }
  }
  uint32_t signal[4];
  for (unsigned n = 0; n < 4; ++n) signal[n] = slice_signal(n, count_at(n, from));
  for (unsigned k = 0; k < count; ++k) {
    if (k > 0) {
      for (unsigned n = 0; n < 4; ++n) {
        if (owners[k] & (1u << n)) signal[n] = slice_signal(n, count_at(n, at[k]));
      }
    }
    table_.edges[k] = Edge{at[k] - from, signal[0] | signal[1] | signal[2] | signal[3]};
  }
  table_.count = count;
}

// Everything the edge table depends on, with the slices' starts taken
// relative to the window's start: per slice a word of its 16-bit values and
// flags and one of its start, and a word of the dead times.
Ccu80Model::EdgeKey Ccu80Model::edge_key(Cycles from) const {
  EdgeKey key;
  for (unsigned n = 0; n < 4; ++n) {
    const Slice& s = slices_[n];
    const uint64_t flags = (s.running ? 1u : 0u) | (asymmetric(n) ? 2u : 0u) | (s.state_at_start ? 4u : 0u) |
                           ((slice_regs(n)->PSL.raw() & 1u) ? 8u : 0u);
    key[2 * n] = uint64_t{s.pr} | uint64_t{s.cr1} << 16 | uint64_t{s.cr2} << 32 | flags << 48;
    key[2 * n + 1] = s.running ? from - s.start : 0u;
  }
  key[8] = uint64_t{dcr_} | uint64_t{dcf_} << 32;
  return key;
}

uint32_t Ccu80Model::count_at(unsigned n, Cycles t) const {
  const Slice& s = slices_[n];
  return s.running && t > s.start ? static_cast<uint32_t>(std::min<Cycles>(t - s.start, s.pr)) : 0u;
}

uint32_t Ccu80Model::signals_direct(Cycles t) const {
  uint32_t out = 0;
  for (unsigned n = 0; n < 4; ++n) out |= slice_signal(n, count_at(n, t));
  return out;
}

Cycles Ccu80Model::next_change_direct(Cycles t) const {
  Cycles best = kNever;
  for (unsigned n = 0; n < 4; ++n) {
    const Slice& s = slices_[n];
    if (!s.running) continue;
    const Cycles end = s.start + s.pr + 1u;
    const Cycles edges[4] = {end, s.start + s.cr1, n == 0 ? s.start + s.cr1 + dcr_ : s.start + s.cr2,
                             n == 0 ? s.start + dcf_ : end};
    for (Cycles e : edges) {
      if (e > t && e <= end && e < best) best = e;
    }
  }
  return best;
}

Ccu80Model::TableWindow Ccu80Model::table_window() const {
  if (!edges_valid_) build_edges();
  if (table_.count == 0) return TableWindow{table_.number, kNever, kNever};
  return TableWindow{table_.number, window_start_, window_end_};
}

Cycles Ccu80Model::next_pin_change(Cycles t, uint32_t pins) const { return pin_span(t, pins).until; }

// Pin levels of every edge of the table, worked out once per table and pin
// configuration, so that skipping edges that leave the asked pins alone is a
// comparison per edge.
Ccu80Model::PinSpan Ccu80Model::pin_span_built(Cycles t, uint32_t pins) const {
  if ((following_ & pins) == 0) return PinSpan{levels_[0] & pins, kNever};  // held by PORT0 alone
  if (!edges_valid_) build_edges();
  if (table_.count == 0 || t < window_start_ || t >= window_end_) {
    return PinSpan{pins_at(t) & pins, next_change_direct(t)};
  }
  if (!table_.levels_valid) {
    for (unsigned k = 0; k < table_.count; ++k) table_.levels[k] = pin_levels(table_.edges[k].signals);
    table_.levels_valid = true;
    table_.changes_valid = false;
  }
  if (!table_.changes_valid || pins != table_.change_pins) tabulate_changes(pins);
  fast_end_ = window_end_;
  return span_from_cursor(t, pins);
}

// For every edge the next one at which one of `pins` changes level. The last
// edge is the window end, where the next period's table takes over: a change
// there is not known yet, so it counts as one.
void Ccu80Model::tabulate_changes(uint32_t pins) const {
  table_.change_pins = pins;
  table_.changes_valid = true;
  const unsigned last = table_.count - 1;
  table_.next_change[last] = static_cast<uint8_t>(last);
  for (unsigned k = last; k-- > 0;) {
    const bool changes = (table_.levels[k + 1] & pins) != (table_.levels[k] & pins);
    table_.next_change[k] = changes || k + 1 == last ? static_cast<uint8_t>(k + 1) : table_.next_change[k + 1];
  }
}

// Both are asked for every plant segment and period: worked out once per pin
// configuration, for every combination of the timer signals.
void Ccu80Model::tabulate_pins() {
  following_ = 0;
  for (const uint32_t p : pins_.following) following_ |= p;
  for (uint32_t signals = 0; signals < levels_.size(); ++signals) {
    uint32_t levels = pins_.high;
    for (unsigned k = 0; k < kPwmSignalCount; ++k) {
      if (signals & (1u << k)) levels |= pins_.following[k];
    }
    levels_[signals] = levels;
  }
}

void Ccu80Model::repin(Cycles now) {
  pin_key_ = pin_key();
  const PinConfig next = pin_config();
  if (next == pins_) return;
  notify(now);  // the listener sees the pins in force up to now
  pins_ = next;
  tabulate_pins();
  drop_kept_tables();
  drop_edge_levels();
}

void Ccu80Model::latch_pins() {
  pin_key_ = pin_key();
  pins_ = pin_config();
  tabulate_pins();
  drop_kept_tables();
  drop_edge_levels();
}

Ccu80Model::PinConfig Ccu80Model::pin_config() const {
  // Which timer signal the board connects to each pin's alternate output.
  struct Route {
    unsigned pin, alt, signal;
  };
  static constexpr Route routes[] = {{5, 4, 0}, {2, 4, 1}, {4, 3, 2}, {3, 3, 2}, {1, 3, 3}, {0, 3, 3}, {6, 3, 4}};
  const uint32_t out = PORT0->OUT.raw();
  const uint32_t iocr[2] = {PORT0->IOCR0.raw(), PORT0->IOCR4.raw()};
  PinConfig c;
  for (unsigned pin = 0; pin < 7; ++pin) {
    const uint32_t code = (iocr[pin / 4] >> (3u + 8u * (pin % 4u))) & 0x1Fu;
    if (code == 0x10u) {
      c.high |= out & (1u << pin);
    } else if (code > 0x10u && code < 0x18u) {
      for (const Route& r : routes) {
        if (r.pin == pin && r.alt == code - 0x10u) c.following[r.signal] |= 1u << pin;
      }
    }
  }
  return c;
}

void Ccu80Model::run_events(Cycles now) {
  uint32_t ended = 0;
  if (now >= period_end_) {  // a stopped slice's end is kNever
    ended = (slices_[0].end <= now ? 1u : 0u) | (slices_[1].end <= now ? 2u : 0u) | (slices_[2].end <= now ? 4u : 0u) |
            (slices_[3].end <= now ? 8u : 0u);
  }
  if (ended != 0) {
    if (period_end_pins_ & following_pins()) notify(now);
    // The table goes; its key may hold (keyed_: build_edges() looks).
    edges_valid_ = false;
    fast_end_ = 0;
    const uint32_t requested = CCU80->GCST.raw();  // a slice's transfer clears its own bit alone
    for (uint32_t left = ended; left != 0; left &= left - 1u) {
      const unsigned n = static_cast<unsigned>(__builtin_ctz(left));
      Slice& s = slices_[n];
      if (asymmetric(n)) s.state_at_start = state_at(n, s.pr);
      if (requested & (1u << (4 * n))) transfer(n);
      s.start = now;
      s.compare_fired = false;
      ++s.periods;
      s.end = now + s.pr + 1u;  // timed(s) of a running slice
    }
    // Only a slice whose match raises a service request waits for it (the
    // request's write brings a slice's match up to date).
    for (uint32_t left = ended & compare_requests_; left != 0; left &= left - 1u) {
      Slice& s = slices_[static_cast<unsigned>(__builtin_ctz(left))];
      s.compare_at = s.cr1 <= s.pr ? now + s.cr1 : kNever;  // timed(s): the match is still to come
    }
  }
  uint32_t lines = 0;
  for (uint32_t requests = compare_requests_; requests != 0; requests &= requests - 1u) {
    const unsigned n = static_cast<unsigned>(__builtin_ctz(requests));
    Slice& s = slices_[n];
    if (s.compare_at > now) continue;
    CCU8_CC8_TypeDef* r = slice_regs(n);
    s.compare_fired = true;
    s.compare_at = kNever;  // timed(s) of a slice whose match is past
    r->INTS.set_raw(r->INTS.raw() | kInteCmu1);
    lines |= 1u << ((r->SRS.raw() >> 2) & 3u);
  }
  reschedule(ended != 0);
  if (lines != 0 && sr_listener_) {
    for (; lines != 0; lines &= lines - 1u) sr_listener_(static_cast<unsigned>(__builtin_ctz(lines)), now);
  }
}

void Ccu80Model::reschedule(bool slices_changed) {
  if (slices_changed) {
    period_end_ = std::min(std::min(slices_[0].end, slices_[1].end), std::min(slices_[2].end, slices_[3].end));
  }
  Cycles best = period_end_;
  for (uint32_t requests = compare_requests_; requests != 0; requests &= requests - 1u) {
    best = std::min(best, slices_[static_cast<unsigned>(__builtin_ctz(requests))].compare_at);
  }
  schedule(best);
}

void Ccu80Model::set_compare_request(unsigned n, uint32_t inte) {
  compare_requests_ = (compare_requests_ & ~(1u << n)) | ((inte & kInteCmu1) ? 1u << n : 0u);
  timed(slices_[n]);  // its match, not kept while no request waits for it
}

}  // namespace tovane::host
