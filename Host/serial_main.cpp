// tovane-host-serial: the firmware's own main on the chip model, its UART on a
// pseudo-terminal and the run paced to the wall clock, so that any serial
// program (tovane-monitor, picocom, a pyserial script) talks to it as to the
// board. Prints the pty's path, then runs until interrupted or for --seconds.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "host.h"
#include "program_cli.h"
#include "serial_host.h"

namespace {
// The handler only sets this flag; the run ends when keep_running next reads it, so cleanup
// happens in ordinary code and not inside the signal handler.
std::atomic<bool> stop_requested{false};
extern "C" void on_signal(int) { stop_requested = true; }
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the Tovane firmware on the chip model with its serial monitor on a pseudo-terminal."};
  tovane::cli::set_conventions(app, "tovane-host-serial",
                               "  0  stopped after --seconds or by Ctrl-C\n"
                               "  1  no pseudo-terminal could be had, or the link could not be made\n"
                               "  2  bad command line");
  double seconds = 0.0;
  std::string link;
  app.add_option("--seconds", seconds, "wall-clock seconds to run, 0 for until interrupted")
      ->check(tovane::cli::Number)
      ->check(CLI::Range(0.0, 1.0e7))
      ->capture_default_str();
  app.add_option("--link", link,
                 "also make this path a symbolic link to the pty (an existing link is replaced; removed at the end "
                 "if it still points to this pty)");
  // A negative status means go on; zero or above is an exit code to return at once.
  if (const int status = tovane::cli::parse(app, argc, argv, "tovane-host-serial"); status >= 0) return status;

  // Installed before the pty and the link exist, so an interrupt during setup still ends through
  // their destructors: the run starts and stops at its first keep_running call.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  try {
    tovane::host::PtyPort pty;
    // Declared after the pty so that it is destroyed first, while the pty it points to is still
    // open.
    std::unique_ptr<tovane::host::PtyLink> named;
    if (!link.empty()) {
      try {
        named = std::make_unique<tovane::host::PtyLink>(link, pty.path());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tovane-host-serial: %s\n", e.what());
        return 1;
      }
    }
    std::printf("serial line on %s%s%s (the firmware sets 9460 bit/s 8N1; a pty ignores the rate)\n",
                pty.path().c_str(), link.empty() ? "" : ", linked from ", link.c_str());
    std::printf("%s\n", seconds > 0 ? "running" : "running until interrupted (Ctrl-C)");
    // Flushed because stdout is fully buffered when it goes to a pipe or file: a script waiting
    // for the path would otherwise see nothing while the run goes on.
    std::fflush(stdout);

    tovane::host::reset();
    // With seconds at 0 this deadline has passed by the first check, which is why keep_running
    // tests seconds before it compares the clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    tovane::host::SerialHostOptions options;
    options.keep_running = [&] {
      return !stop_requested && (seconds <= 0 || std::chrono::steady_clock::now() < deadline);
    };
    const auto result = tovane::host::run_firmware_on_pty(pty, options);
    tovane::host::reset();
    // Firmware time, not wall time: 80000000 clocks print as 1.000 s. It falls short of --seconds
    // when the PC cannot keep up.
    std::printf("stopped after %.3f s of firmware time: %llu bytes received, %llu sent\n",
                static_cast<double>(result.simulated) / static_cast<double>(tovane::host::kCoreClockHz),
                static_cast<unsigned long long>(result.bytes_received),
                static_cast<unsigned long long>(result.bytes_sent));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovane-host-serial: %s\n", e.what());
    return 1;
  }
  return 0;
}
