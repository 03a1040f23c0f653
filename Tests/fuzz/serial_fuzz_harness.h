// One run of the firmware's serial path on an arbitrary input: the receive
// handler, the monitor and the transmit chain on the UART line model. Used by
// the libFuzzer target (serial_fuzz_target.cpp) and by the seeded driver of the
// test suite (test_serial_fuzz.cpp).
//
// The input is a program; each byte is an operation (low 2 bits) with an
// argument (high 6 bits):
//   0  the next input byte, whatever it is, arrives on the line
//   1  a request arrives: J, j, M, m, or one of K, CR, LF, 0x00 (argument)
//   2  a main-loop pass of the monitor; at each of its register accesses the
//      line runs on for argument x 600 core clocks, so that transmit events and
//      received bytes fall inside the pass (and inside its hold-offs)
//   3  time passes: argument x 2000 core clocks (up to 1.5 frames)
// Then passes and time run on until everything received has been examined and
// everything queued is on the line.
//
// Checked, against a reference of what each examination must queue (the newest
// request letter is answered once its reply fits, a newer letter replacing a
// waiting one, other bytes changing nothing): the line carries exactly the
// replies owed, whole and in order (so no ring overrun, no lost tail); a reply
// that is put off was put off only for want of room; the
// line model never saw a waiting TBUF word replaced; the ring indices stay in
// range; and no global outside the serial rings changes.
#ifndef TOVANE_TESTS_SERIAL_FUZZ_HARNESS_H
#define TOVANE_TESTS_SERIAL_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Tovane_com.h"
#include "Tovane_init.h"
#include "Tovane_main.h"
#include "host.h"
#include "uart_line.h"

extern "C" {
extern unsigned char __start_tovane_state[];
extern unsigned char __stop_tovane_state[];
}

namespace serial_fuzz {

using tovane::host::Cycles;

// Distinct values, so that a record out of place cannot pass for another.
constexpr int32_t kStatus = 110, kFault = 24, kUin = 4012, kIin = -123, kFout = 28935, kCapMode = -7;

inline std::string record(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%05d\r", v < 0 ? '-' : ' ', v < 0 ? -v : v);
  return buf;
}

// The controller's state: every firmware global except the serial rings.
// Byte by byte and unsanitized: the sanitizer would see one read spanning many
// separate globals and the gaps between them.
__attribute__((no_sanitize("address"))) inline void copy_state(unsigned char* to, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) to[i] = __start_tovane_state[i];
}

inline std::vector<unsigned char> controller_state() {
  std::vector<unsigned char> image(static_cast<std::size_t>(__stop_tovane_state - __start_tovane_state));
  copy_state(image.data(), image.size());
  auto blank = [&image](const volatile void* object, std::size_t size) {
    const auto* p = reinterpret_cast<const volatile unsigned char*>(object);
    const std::size_t offset = static_cast<std::size_t>(p - __start_tovane_state);
    for (std::size_t i = 0; i < size; ++i) image[offset + i] = 0;
  };
  blank(&RxCount, sizeof RxCount);
  blank(&RxWrIndex, sizeof RxWrIndex);
  blank(RxBuffer, sizeof RxBuffer);
  blank(&RxRequest, sizeof RxRequest);
  blank(&TxCount, sizeof TxCount);
  blank(&TxRdIndex, sizeof TxRdIndex);
  blank(&TxWrIndex, sizeof TxWrIndex);
  blank(TxBuffer, sizeof TxBuffer);
  blank(&TxActive, sizeof TxActive);
  return image;
}

// "" when every check holds, otherwise the first that failed.
inline std::string run(const uint8_t* data, std::size_t size) {
  namespace host = tovane::host;
  host::reset();
  host::bus().set_recording(false);
  Status_register = kStatus;
  Fault_register = kFault;
  Uin_filtered = kUin;
  Iin_filtered = kIin;
  Fout_real = kFout;
  CapMode_counter = kCapMode;
  Init_SCI();
  const std::vector<unsigned char> state_before = controller_state();

  host::UartLine line;
  host::kernel().add(&line);
  std::string wire;
  line.set_sink([&wire](uint8_t b) { wire.push_back(static_cast<char>(b)); });

  Cycles in_pass_step = 0;
  bool stepping = false;
  host::bus().set_point_hook([&](const host::Access&) {
    if (in_pass_step == 0 || stepping || host::interrupts().in_handler()) return;
    stepping = true;
    host::kernel().run_until(host::kernel().now() + in_pass_step);
    stepping = false;
  });

  const std::string status_reply = record(kStatus) + record(kFault);
  const std::string measure_reply = record(kUin) + record(kIin) + record(kFout) + record(kCapMode);
  std::string owed;
  std::string failure;
  int32_t waiting = 0;  // the request letter owed a reply once there is room

  auto pass = [&](Cycles step) {
    const int32_t count = RxCount;
    const uint8_t newest = RxBuffer[(RxWrIndex - 1) & SCI_BUFF_LIMIT];
    const int32_t queued_before = TxCount;
    const uint64_t received_before = host::interrupts().runs(USIC0_0_IRQn);
    in_pass_step = step;
    SerialBus_observer();
    in_pass_step = 0;
    const auto received = static_cast<int32_t>(host::interrupts().runs(USIC0_0_IRQn) - received_before);
    const int32_t examined = count + received - RxCount;
    const bool letter = newest == 'J' || newest == 'j' || newest == 'M' || newest == 'm';
    if (count <= 0) {
      if (examined != 0) failure = "a byte was examined with none received";
    } else if (examined != 1) {
      failure = "one pass examined " + std::to_string(examined) + " bytes";
    } else if (letter) {
      waiting = newest;  // the newest request replaces a waiting one
    }
    if (waiting == 0) {
      if (RxRequest != 0) failure = "a request waits that was never made";
      return;
    }
    const std::string& reply = waiting == 'J' || waiting == 'j' ? status_reply : measure_reply;
    if (RxRequest == 0) {
      owed += reply;
      waiting = 0;
    } else if (RxRequest != waiting) {
      failure = "the waiting request is not the newest";
    } else if (queued_before <= SCI_BUFF_SIZE - static_cast<int32_t>(reply.size())) {
      failure = "a reply that fitted (" + std::to_string(queued_before) + " bytes unsent) was put off";
    }
  };

  std::size_t i = 0;
  while (i < size && failure.empty()) {
    const uint8_t op = data[i++];
    const unsigned argument = op >> 2;
    switch (op & 3u) {
      case 0:
        if (i < size) line.receive(data[i++]);
        break;
      case 1: {
        static const uint8_t letters[] = {'J', 'j', 'M', 'm', 'K', '\r', '\n', 0x00};
        line.receive(letters[argument & 7u]);
        break;
      }
      case 2:
        pass(argument * 600u);
        break;
      case 3:
        host::kernel().run_until(host::kernel().now() + argument * 2000u);
        break;
    }
  }
  const Cycles frame = line.frame_clocks();
  // Every byte received may still owe a reply of up to 28 bytes, four steps a frame.
  for (std::size_t guard = 4 * 29 * (size + 2); failure.empty() && guard > 0; --guard) {
    if (RxCount == 0 && RxRequest == 0 && TxCount == 0 && !line.busy() && line.receive_backlog() == 0) break;
    pass(0);
    host::kernel().run_until(host::kernel().now() + frame / 4);
  }
  host::bus().set_point_hook(nullptr);

  if (failure.empty() && (RxCount != 0 || RxRequest != 0 || TxCount != 0 || line.busy() || line.receive_backlog() != 0))
    failure = "did not settle: RxCount " + std::to_string(RxCount) + ", TxCount " + std::to_string(TxCount);
  if (failure.empty() && wire != owed) {
    std::size_t at = 0;
    while (at < wire.size() && at < owed.size() && wire[at] == owed[at]) ++at;
    failure = "line carries " + std::to_string(wire.size()) + " bytes, " + std::to_string(owed.size()) +
              " owed; first difference at byte " + std::to_string(at);
  }
  if (failure.empty() && line.tbuf_overwrites() != 0) failure = "a waiting transmit word was overwritten";
  if (failure.empty() && (RxWrIndex < 0 || RxWrIndex > SCI_BUFF_LIMIT || TxWrIndex < 0 || TxWrIndex > SCI_BUFF_LIMIT ||
                          TxRdIndex < 0 || TxRdIndex > SCI_BUFF_LIMIT))
    failure = "a ring index left its ring";
  if (failure.empty() && controller_state() != state_before) failure = "the controller's state changed";
  host::kernel().remove(&line);
  return failure;
}

}  // namespace serial_fuzz

#endif
