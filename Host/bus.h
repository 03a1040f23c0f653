// The host chip model's bus: the ordered record of register accesses, the
// peripheral hooks, and the interrupt points between accesses.
#ifndef TOVANE_HOST_BUS_H
#define TOVANE_HOST_BUS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "inline_function.h"

namespace tovane::host {

namespace cells {
struct Peripherals;  // host_chip.h
extern Peripherals peripherals;
}  // namespace cells

struct Access {
  enum Kind : uint8_t { Read, Write };
  Kind kind;
  const void* cell;   // the register, as &PORT0->IOCR4
  uint8_t width;      // bytes
  uint32_t value;     // value read or written
};

// Name of a register cell for messages: "PORT0+0x14".
std::string describe(const void* cell);
std::string describe(const Access& access);

// The hooks of each watched cell, in an open-addressed table keyed by the
// cell's address: a lookup is a hash and a comparison or two. A cell's first
// hook sits in its slot when it is a small lambda (InlineFunction: the ADC's
// result reads, the port and timer writes, several per PWM period), the rest
// in a list; they run in the order they were added. A hook may add hooks for
// other cells while it runs: the slots stay where they are, and a list moved
// by that keeps its elements where they are.
template <typename... Args>
class HookTable {
 public:
  using Fast = InlineFunction<void(Args...)>;
  using Slow = std::function<void(Args...)>;

  // Runs the hooks of `cell`, if any.
  void run(const void* cell, Args... args) const {
    for (std::size_t i = home(cell);; i = (i + 1) & (kSlots - 1)) {
      const Slot& slot = slots_[i];
      if (slot.cell == cell) {
        if (slot.first) slot.first(args...);
        if (slot.more != 0) {
          for (const Slow& hook : lists_[slot.more - 1]) hook(args...);
        }
        return;
      }
      if (slot.cell == nullptr) return;
    }
  }
  template <typename F>
  void add(const void* cell, F&& hook) {
    Slot& slot = slot_of(cell);
    if constexpr (Fast::template holds<std::decay_t<F>>) {
      if (!slot.first && slot.more == 0) {
        slot.first = Fast(hook);
        return;
      }
    }
    if (slot.more == 0) {
      lists_.emplace_back();
      slot.more = lists_.size();
    }
    lists_[slot.more - 1].push_back(Slow(std::forward<F>(hook)));
  }
  void clear() {
    slots_.fill(Slot{});
    lists_.clear();
    used_ = 0;
  }

 private:
  static constexpr std::size_t kSlots = 512;
  struct Slot {
    const void* cell = nullptr;
    Fast first;
    std::size_t more = 0;  // 1 + index of the list of further hooks, 0 for none
  };
  static std::size_t home(const void* cell) {
    return ((reinterpret_cast<uintptr_t>(cell) >> 2) * 0x9E3779B97F4A7C15u) >> (64 - 9);
  }
  Slot& slot_of(const void* cell) {
    std::size_t i = home(cell);
    while (slots_[i].cell != nullptr && slots_[i].cell != cell) i = (i + 1) & (kSlots - 1);
    if (slots_[i].cell == nullptr) {
      if (used_ >= kSlots / 2) throw std::length_error("bus: more than 256 watched registers");
      slots_[i].cell = cell;
      ++used_;
    }
    return slots_[i];
  }
  std::array<Slot, kSlots> slots_{};
  std::vector<std::vector<Slow>> lists_;
  std::size_t used_ = 0;
};

class Bus {
 public:
  using ReadHook = std::function<void()>;            // may refresh the cell before it is read
  using WriteHook = std::function<void(uint32_t)>;   // sees the value just stored
  using PointHook = std::function<void(const Access&)>;

  // Every access, in order (while recording is on).
  const std::vector<Access>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  void set_recording(bool on) {
    recording_ = on;
    update_quiet();
  }
  bool recording() const { return recording_; }

  // Only the writes of the log, in order.
  std::vector<Access> writes() const;

  // A hook is any callable of these signatures (a small lambda is held in
  // place, anything else as a ReadHook or WriteHook).
  template <typename F>
  void on_read(const void* cell, F&& hook) {
    mark(read_watch_, cell);
    read_hooks_.add(cell, std::forward<F>(hook));
  }
  template <typename F>
  void on_write(const void* cell, F&& hook) {
    mark(write_watch_, cell);
    write_hooks_.add(cell, std::forward<F>(hook));
  }

  // Called before every access (value not yet known for a read): the place
  // where an interrupt may arrive between two instructions of the firmware.
  void set_point_hook(PointHook hook) {
    if (hook) {
      point_hook_ = std::move(hook);
    } else {
      point_hook_.reset();
    }
    update_quiet();
  }

  // Bytes of the peripheral blocks (at least sizeof(cells::Peripherals)).
  static constexpr std::size_t kPeripheralBytes = 1u << 15;

  // Forget hooks and log; recording on.
  void reset();

  // Inline: an access that nothing records, offers or watches is the
  // cell's load or store alone (the firmware makes millions per second).
  uint32_t read(const void* cell, unsigned width) {
    if (!quiet_) return read_attended(cell, width);
    if (watched(read_watch_, cell)) return read_hooked(cell, width);
    return load(cell, width);
  }
  void write(void* cell, unsigned width, uint32_t value) {
    if (!quiet_) return write_attended(cell, width, value);
    if (watched(write_watch_, cell)) return write_hooked(cell, width, value);
    store(cell, width, value);
  }

 private:
  uint32_t read_attended(const void* cell, unsigned width);
  void write_attended(void* cell, unsigned width, uint32_t value);
  // Quiet (nothing recorded, no point hook): the hooks of a watched cell alone.
  uint32_t read_hooked(const void* cell, unsigned width);
  void write_hooked(void* cell, unsigned width, uint32_t value);
  void update_quiet() { quiet_ = !recording_ && !point_hook_.has_value(); }
  static uint32_t load(const void* cell, unsigned width) {
    if (width == 1) return *static_cast<const uint8_t*>(cell);
    uint32_t v;
    std::memcpy(&v, cell, 4);
    return v;
  }
  static void store(void* cell, unsigned width, uint32_t value) {
    if (width == 1) {
      *static_cast<uint8_t*>(cell) = static_cast<uint8_t>(value);
    } else {
      std::memcpy(cell, &value, 4);
    }
  }

  // Hooks are few and accesses many: a mark per cell says whether a hook may
  // watch it, so an unwatched access looks nothing up. The peripheral blocks
  // (cells::peripherals) have a byte per 4-byte word, found by the cell's
  // offset in them: a constant where the firmware names a register, so the
  // check is one load. Any other cell (the core blocks, a test's own) has a
  // bit by its hashed address. The hooks of one cell run in the order they
  // were added.
  static constexpr std::size_t kWatchBits = 1u << 16;
  struct WatchMap {
    std::array<uint8_t, kPeripheralBytes / 4> words{};
    std::array<uint64_t, kWatchBits / 64> others{};
  };
  static uintptr_t peripheral_offset(const void* cell) {
    return reinterpret_cast<uintptr_t>(cell) - reinterpret_cast<uintptr_t>(&cells::peripherals);
  }
  static std::size_t watch_bit(const void* cell) { return (reinterpret_cast<uintptr_t>(cell) >> 2) & (kWatchBits - 1u); }
  static bool watched(const WatchMap& map, const void* cell) {
    const uintptr_t offset = peripheral_offset(cell);
    if (offset < kPeripheralBytes) return map.words[offset / 4] != 0;
    const std::size_t b = watch_bit(cell);
    return (map.others[b / 64] >> (b % 64)) & 1u;
  }
  static void mark(WatchMap& map, const void* cell) {
    const uintptr_t offset = peripheral_offset(cell);
    if (offset < kPeripheralBytes) {
      map.words[offset / 4] = 1u;
      return;
    }
    const std::size_t b = watch_bit(cell);
    map.others[b / 64] |= uint64_t{1} << (b % 64);
  }

  std::vector<Access> log_;
  WatchMap read_watch_{}, write_watch_{};
  HookTable<> read_hooks_;
  HookTable<uint32_t> write_hooks_;
  std::optional<PointHook> point_hook_;  // optional: unlike std::function, constant-initialisable (bus())
  bool recording_ = true;
  bool quiet_ = false;  // neither recording nor a point hook
};

// One per process, constant-initialised in bus.cpp: every register access
// reaches it, and a function-local static would cost a guard check each time.
extern Bus bus_instance;
inline Bus& bus() { return bus_instance; }

}  // namespace tovane::host

#endif
