/*
 * Carries out register accesses that the inline path hands over, because the cell is marked as
 * watched or because recording or a point hook is on. The attended pair serves the point hook, the
 * log and the cell's hooks; the hooked pair runs the cell's hooks alone. The rest resets this
 * state and formats accesses for messages.
 */
#include "bus.h"

#include <cstdio>

#include "host_register.h"
#include "chip.h"

namespace tovane::host {

constinit Bus bus_instance;

uint32_t Bus::read_attended(const void* cell, unsigned width) {
  if (point_hook_) (*point_hook_)(Access{Access::Read, cell, static_cast<uint8_t>(width), 0});
  // Runs before the load, so a value the hook refreshes is the one returned and logged.
  if (watched(read_watch_, cell)) read_hooks_.run(cell);
  const uint32_t value = load(cell, width);
  if (recording_) log_.push_back(Access{Access::Read, cell, static_cast<uint8_t>(width), value});
  return value;
}

uint32_t Bus::read_hooked(const void* cell, unsigned width) {
  read_hooks_.run(cell);
  return load(cell, width);
}

void Bus::write_hooked(void* cell, unsigned width, uint32_t value) {
  store(cell, width, value);
  write_hooks_.run(cell, value);
}

void Bus::write_attended(void* cell, unsigned width, uint32_t value) {
  if (point_hook_) (*point_hook_)(Access{Access::Write, cell, static_cast<uint8_t>(width), value});
  store(cell, width, value);
  if (recording_) log_.push_back(Access{Access::Write, cell, static_cast<uint8_t>(width), value});
  // Runs after the store, so a hook may replace the cell's value; the log keeps the value written.
  if (watched(write_watch_, cell)) write_hooks_.run(cell, value);
}

std::vector<Access> Bus::writes() const {
  std::vector<Access> out;
  for (const auto& a : log_) {
    if (a.kind == Access::Write) out.push_back(a);
  }
  return out;
}

void Bus::reset() {
  log_.clear();
  read_hooks_.clear();
  write_hooks_.clear();
  read_watch_ = WatchMap{};
  write_watch_ = WatchMap{};
  point_hook_.reset();
  recording_ = true;
  // Must be false while recording is on, or the inline path would bypass the log.
  quiet_ = false;
}

std::string describe(const void* cell) {
  const auto* block = find_block(cell);
  char buf[64];
  if (block == nullptr) {
    std::snprintf(buf, sizeof buf, "%p", cell);
  } else {
    const auto offset = static_cast<const char*>(cell) - static_cast<const char*>(block->base);
    // Pads the offset to three hex digits: 0x14 prints as 0x014.
    std::snprintf(buf, sizeof buf, "%s+0x%03zx", block->name, static_cast<size_t>(offset));
  }
  return buf;
}

std::string describe(const Access& a) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %s 0x%08x", a.kind == Access::Read ? "read " : "write",
                describe(a.cell).c_str(), a.value);
  return buf;
}

}  // namespace tovane::host
