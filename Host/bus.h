// The host chip model's bus: the ordered record of register accesses, the
// peripheral hooks, and the interrupt points between accesses.
#ifndef TOVANE_HOST_BUS_H
#define TOVANE_HOST_BUS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovane::host {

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

class Bus {
 public:
  using ReadHook = std::function<void()>;            // may refresh the cell before it is read
  using WriteHook = std::function<void(uint32_t)>;   // sees the value just stored
  using PointHook = std::function<void(const Access&)>;

  // Every access, in order (while recording is on).
  const std::vector<Access>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  void set_recording(bool on) { recording_ = on; }
  bool recording() const { return recording_; }

  // Only the writes of the log, in order.
  std::vector<Access> writes() const;

  void on_read(const void* cell, ReadHook hook);
  void on_write(const void* cell, WriteHook hook);

  // Called before every access (value not yet known for a read): the place
  // where an interrupt may arrive between two instructions of the firmware.
  void set_point_hook(PointHook hook) { point_hook_ = std::move(hook); }
  uint64_t access_count() const { return access_count_; }

  // Forget hooks and log; recording on.
  void reset();

  uint32_t read(const void* cell, unsigned width);
  void write(void* cell, unsigned width, uint32_t value);

 private:
  // Hooks are few and accesses many: one bit per cell address (hashed) says
  // whether a hook may watch it, so an unwatched access looks nothing up.
  // The hooks of one cell run in the order they were added.
  static constexpr std::size_t kWatchBits = 1u << 16;
  using WatchMap = std::array<uint64_t, kWatchBits / 64>;
  static std::size_t watch_bit(const void* cell) { return (reinterpret_cast<uintptr_t>(cell) >> 2) & (kWatchBits - 1u); }
  static bool watched(const WatchMap& map, const void* cell) {
    const std::size_t b = watch_bit(cell);
    return (map[b / 64] >> (b % 64)) & 1u;
  }
  static void mark(WatchMap& map, const void* cell) {
    const std::size_t b = watch_bit(cell);
    map[b / 64] |= uint64_t{1} << (b % 64);
  }

  std::vector<Access> log_;
  WatchMap read_watch_{}, write_watch_{};
  std::unordered_map<const void*, std::vector<ReadHook>> read_hooks_;
  std::unordered_map<const void*, std::vector<WriteHook>> write_hooks_;
  PointHook point_hook_;
  bool recording_ = true;
  uint64_t access_count_ = 0;
};

// One per process; inline, as every register access reaches it.
inline Bus& bus() {
  static Bus instance;
  return instance;
}

}  // namespace tovane::host

#endif
