// A register cell of the host chip model.
//
// What it models: a memory-mapped register of the XMC4200 as the firmware sees
// it. Every read and write made through the firmware's own expressions goes to
// the bus (bus.h), which logs it in order, offers it as an interrupt point, and
// lets a peripheral model react (a read hook may refresh the value before it is
// taken, a write hook sees the value written). A read-modify-write (|=, &=)
// is two accesses, a read and then a write, as on the chip.
// What it does not model: bus timing, access width faults, bit-band aliases.
#ifndef TOVANE_HOST_REGISTER_H
#define TOVANE_HOST_REGISTER_H

#include <cstdint>

#include "bus.h"

namespace tovane::host {

template <typename T>
class Reg {
 public:
  Reg() = default;
  Reg(const Reg&) = delete;
  Reg& operator=(const Reg&) = delete;

  operator T() const { return static_cast<T>(bus().read(this, sizeof(T))); }
  Reg& operator=(T value) {
    bus().write(this, sizeof(T), value);
    return *this;
  }
  Reg& operator|=(T bits) { return *this = static_cast<T>(T(*this) | bits); }
  Reg& operator&=(T bits) { return *this = static_cast<T>(T(*this) & bits); }
  Reg& operator^=(T bits) { return *this = static_cast<T>(T(*this) ^ bits); }

  // Model-side access: neither logged nor seen by hooks or interrupt points.
  T raw() const { return value_; }
  void set_raw(T value) { value_ = value; }

 private:
  T value_;
};

static_assert(sizeof(Reg<uint32_t>) == 4 && sizeof(Reg<uint8_t>) == 1, "cells keep the chip's layout");

}  // namespace tovane::host

#endif
