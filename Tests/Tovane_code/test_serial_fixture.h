// Fixture for the serial tests: the chip model with the UART set up by the
// firmware's Init_SCI and the line model attached, collecting what the
// firmware sends.
#ifndef TOVANE_TESTS_SERIAL_FIXTURE_H
#define TOVANE_TESTS_SERIAL_FIXTURE_H

#include <memory>
#include <string>

#include "Tovane_com.h"
#include "Tovane_init.h"
#include "Tovane_isr.h"
#include "firmware_test.h"
#include "uart_line.h"

class SerialTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    Init_SCI();
    line_ = std::make_unique<tovane::host::UartLine>();
    tovane::host::kernel().add(line_.get());
    line_->set_sink([this](uint8_t b) { wire_.push_back(static_cast<char>(b)); });
    bus().clear_log();
  }
  void TearDown() override {
    line_.reset();
    FirmwareTest::TearDown();
  }

  tovane::host::UartLine& line() { return *line_; }
  const std::string& wire() const { return wire_; }
  static tovane::host::Cycles now() { return tovane::host::kernel().now(); }
  static void run_for(tovane::host::Cycles clocks) { tovane::host::kernel().run_until(now() + clocks); }
  void send(const std::string& bytes) {
    for (char c : bytes) line_->receive(static_cast<uint8_t>(c));
  }
  // Main-loop passes of the monitor, one every 10 us, until the line is quiet
  // and every received byte examined (at most `limit` passes).
  void serve(int limit = 20000) {
    while (limit-- > 0 && (RxCount != 0 || RxRequest != 0 || TxCount != 0 || line_->busy() || line_->receive_backlog() != 0)) {
      SerialBus_observer();
      run_for(800);
    }
  }

  static constexpr tovane::host::Cycles kFrame = 84563;  // 10 bits at 9460 bit/s, in core clocks

 private:
  std::unique_ptr<tovane::host::UartLine> line_;
  std::string wire_;
};

#endif
