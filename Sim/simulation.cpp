/*
 * Runs one scenario from reset to reset. run_scenario resets the chip model, builds the output
 * files and the closed loop, hooks its observers to the loop and then runs it pass by pass.
 * Control ticks, conversions and passes go through one shared check, which feeds a single event
 * log and from there the printer and the VCD file. The recorders, the loop and the serial line
 * live in an inner block, so they are destroyed before the final reset.
 */
#include "simulation.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "host.h"
#include "pty_port.h"
#include "serial_host.h"
#include "uart_line.h"

namespace tovane::sim {

namespace {
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The UART line on a pty, paced so that one simulated second takes at least
// one wall second (a serial program on the other end sees the board's timing).
class SerialAttachment {
 public:
  // The sink captures `this` and the kernel is handed the address of line_, so the object must
  // stay where it was built until the destructor removes the line.
  explicit SerialAttachment(const std::string& link) : pacer_(&pty_) {
    if (!link.empty()) link_ = std::make_unique<host::PtyLink>(link, pty_.path());
    host::kernel().add(&line_);
    line_.set_sink([this](uint8_t b) { pty_.write(b); });
  }
  ~SerialAttachment() { host::kernel().remove(&line_); }
  const std::string& path() const { return pty_.path(); }

  void service() {
    const Cycles now = host::kernel().now();
    if (now < next_service_) return;
    // Counted from now, not from the previous deadline, so a late call is not followed by a burst
    // of catch-up calls. With passes of 800 clocks (10 us), about one call in 100 gets this far.
    next_service_ = now + host::kCoreClockHz / 1000u;  // every simulated millisecond
    host::pump_pty_input(pty_, line_);
    pacer_.pace(now, line_);
  }

 private:
  // Declared first because pacer_ takes its address and link_ its path; destruction runs in
  // reverse, so the link goes before the pty.
  host::PtyPort pty_;
  std::unique_ptr<host::PtyLink> link_;
  host::UartLine line_;
  host::WallClockPacer pacer_;
  Cycles next_service_ = 0;
};

class Progress {
 public:
  explicit Progress(double total_s) : total_s_(total_s), start_(Clock::now()), next_(start_) {}
  ~Progress() { clear(); }
  // Before another line is printed on the terminal; the next update draws
  // the progress line again.
  void clear() {
    // next_ is left alone, so after a clear the line can stay away for up to 250 ms.
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }
  void update(double sim_s) {
    const auto now = Clock::now();
    if (now < next_ || sim_s > total_s_) return;  // nothing to show while holding the final state
    drawn_ = true;
    next_ = now + std::chrono::milliseconds(250);
    const double wall = seconds_since(start_);
    // For example, 0.5 of 2.0 s simulated after 5 s of wall time prints 25% and 0.1x.
    std::fprintf(stderr, "\r[%3.0f%%] %.2f of %.2f s simulated, %.1fx real time ", 100.0 * sim_s / total_s_, sim_s,
                 total_s_, wall > 0.0 ? sim_s / wall : 0.0);
    std::fflush(stderr);
  }

 private:
  double total_s_;
  Clock::time_point start_, next_;
  bool drawn_ = false;
};
}  // namespace

RunResult run_scenario(const Scenario& scenario, const RunOptions& options) {
  RunResult result;
  result.plant = options.plant.value_or(scenario.plant);
  const double duration = options.duration_s > 0.0 ? options.duration_s : scenario.duration_s;

  host::reset();
  {
    // Declared before the loop, and so destroyed after it: the loop's observers hold references to
    // both pointers.
    std::unique_ptr<CsvWriter> csv;
    std::unique_ptr<VcdWriter> vcd;
    if (!options.csv_path.empty()) csv = std::make_unique<CsvWriter>(options.csv_path, options.csv_every);
    if (!options.vcd_path.empty()) vcd = std::make_unique<VcdWriter>(options.vcd_path, options.vcd_from_s, options.vcd_to_s);

    LoopOptions lo;
    lo.plant = result.plant;
    lo.pass_clocks = options.pass_clocks;
    lo.precharge_v = scenario.precharge_v;
    ClosedLoop loop(scenario.stage, scenario.controller, lo);
    schedule(scenario, loop);

    std::unique_ptr<Progress> progress;
    if (options.progress) progress = std::make_unique<Progress>(duration);
    EventLog log;
    std::unique_ptr<EventLogPrinter> printer;
    if (options.print) {
      printer = std::make_unique<EventLogPrinter>([&progress, &options](const std::string& line) {
        if (progress) progress->clear();
        options.print(line);
      });
    }
    // Two separate cursors into log.changes(): each consumer gets every change once, however often
    // check runs. With printed at 2 and three changes logged, only index 2 is handed on.
    std::size_t printed = 0, dumped = 0;
    auto check = [&] {
      const double now = loop.time_s();
      log.check(now);
      if (printer) {
        for (; printed < log.changes().size(); ++printed) printer->add(log.changes()[printed]);
        // Called even without a new change, so the printer also learns that time has passed.
        printer->idle(now);
      }
      if (vcd) {
        for (; dumped < log.changes().size(); ++dumped) {
          const StatusChange& c = log.changes()[dumped];
          vcd->status(host::kernel().now(), c.status, c.fault);
        }
      }
    };
    loop.set_tick_observer([&] {
      check();
      if (csv) csv->tick(loop);
      if (vcd) vcd->tick(loop);
      if (options.on_tick) options.on_tick();
    });
    loop.set_conversion_observer([&] {
      check();
      if (options.on_conversion) options.on_conversion();
    });
    loop.set_pass_observer(check);
    if (vcd) loop.watch_pins([&vcd](Cycles t, uint32_t levels) { vcd->pins(t, levels); });

    std::unique_ptr<SerialAttachment> serial;
    if (options.serial) {
      serial = std::make_unique<SerialAttachment>(options.link_path);
      if (options.announce) options.announce(serial->path());
    }
    if (options.setup) options.setup(loop);

    // Holding, the run has no end of its own (a billion seconds).
    const bool hold = serial && options.hold;
    const auto wall_start = Clock::now();
    // Returning false ends the run. When holding, options.hold is asked only once the scenario's
    // duration is over, and the pass on which it declines skips after_pass.
    loop.run(hold ? 1e9 : duration, [&] {
      check();
      if (serial) serial->service();
      if (progress) progress->update(loop.time_s());
      if (hold && loop.time_s() >= duration && !options.hold()) return false;
      return !options.after_pass || options.after_pass(loop);
    });
    result.wall_s = seconds_since(wall_start);
    // Comes after the last check, so that a line the printer still holds back is not lost.
    if (printer) printer->finish();
    result.simulated_s = loop.time_s();
    result.output_v = loop.output_voltage_period_mean();
    result.input_a = loop.source_current_period_mean();
    result.changes = log.changes();
    if (options.at_end) options.at_end(loop);
  }
  host::reset();  // the models' bus hooks are gone with them
  return result;
}

}  // namespace tovane::sim
