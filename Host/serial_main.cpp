// tovane-host-serial: the firmware's own main on the chip model, its UART on a
// pseudo-terminal and the run paced to the wall clock, so that any serial
// program (tovane-monitor, picocom, a pyserial script) talks to it as to the
// board. Prints the pty's path, then runs until interrupted or for --seconds.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host.h"
#include "serial_host.h"

namespace {
std::atomic<bool> stop_requested{false};
extern "C" void on_signal(int) { stop_requested = true; }
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the Tovane firmware on the chip model with its serial monitor on a pseudo-terminal."};
  double seconds = 0.0;
  std::string link;
  app.add_option("--seconds", seconds, "wall-clock seconds to run, 0 for until interrupted")
      ->check(CLI::Range(0.0, 1.0e7))
      ->capture_default_str();
  app.add_option("--link", link, "also make this path a symbolic link to the pty (replaced if it is a link)");
  CLI11_PARSE(app, argc, argv);

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  try {
    tovane::host::PtyPort pty;
    if (!link.empty()) {
      std::error_code ec;
      if (std::filesystem::is_symlink(link, ec)) std::filesystem::remove(link, ec);
      std::filesystem::create_symlink(pty.path(), link, ec);
      if (ec) {
        std::fprintf(stderr, "tovane-host-serial: cannot make link %s: %s\n", link.c_str(), ec.message().c_str());
        return 1;
      }
    }
    std::printf("serial line on %s%s%s (the firmware sets 9460 bit/s 8N1; a pty ignores the rate)\n",
                pty.path().c_str(), link.empty() ? "" : ", linked from ", link.c_str());
    std::printf("%s\n", seconds > 0 ? "running" : "running until interrupted (Ctrl-C)");
    std::fflush(stdout);

    tovane::host::reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    tovane::host::SerialHostOptions options;
    options.keep_running = [&] {
      return !stop_requested && (seconds <= 0 || std::chrono::steady_clock::now() < deadline);
    };
    const auto result = tovane::host::run_firmware_on_pty(pty, options);
    tovane::host::reset();
    if (!link.empty()) {
      std::error_code ec;
      std::filesystem::remove(link, ec);
    }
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
